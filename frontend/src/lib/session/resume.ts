// What a restored terminal types to take its agent back up where it left off.
import { launcherScript, launcherWithArgs } from '../terminal/agents';
import { isAgentSessionId } from './payload';

/** A resume: the launcher the terminal runs, and the agent's own command line it starts, as the person would type it. */
export interface Resume {
	script: string;
	shown: string;
}

/** How a saved agent session is resumed, or null when there is none to resume. */
export function resumeCommand(agent: string | null, sessionId: string | null): Resume | null {
	if (!isAgentSessionId(sessionId)) return null;
	switch (agent) {
		case 'claude':
			return { script: launcherWithArgs('claude', `--resume ${sessionId}`), shown: `claude --resume ${sessionId}` };
		case 'codex':
			return { script: launcherWithArgs('codex', `resume ${sessionId}`), shown: `codex resume ${sessionId}` };
		case 'grok':
			// grok picks its last session up by itself from the folder it starts in.
			return { script: launcherScript('grok'), shown: 'grok' };
		default:
			return null;
	}
}
