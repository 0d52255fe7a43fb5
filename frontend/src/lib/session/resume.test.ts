import { expect, test } from 'vitest';
import { launcherScript, launcherWithArgs } from '../terminal/agents';
import { resumeCommand } from './resume';

const UUID = '0123abcd-4567-89ab-cdef-0123456789ab';

test.each([
	{ agent: 'claude', id: UUID, want: { script: launcherWithArgs('claude', `--resume ${UUID}`), shown: `claude --resume ${UUID}` } },
	{ agent: 'codex', id: UUID, want: { script: launcherWithArgs('codex', `resume ${UUID}`), shown: `codex resume ${UUID}` } },
	{ agent: 'grok', id: UUID, want: { script: launcherScript('grok'), shown: 'grok' } },
	{ agent: 'claude', id: 'not-a-uuid', want: null },
	{ agent: 'claude', id: `${UUID}; rm -rf ~`, want: null },
	{ agent: null, id: UUID, want: null }
])('resume of $agent with $id', ({ agent, id, want }) => expect(resumeCommand(agent, id)).toEqual(want));
