import { expect, test } from 'vitest';
import { parseAgentSession } from './agentSession';

const ID = '0123abcd-4567-89ab-cdef-0123456789ab';

test.each([
	{
		name: 'a session and the folder its agent names',
		value: { agent: 'claude', sessionId: ID, cwd: '/p/sub' },
		parsed: { agent: 'claude', sessionId: ID, cwd: '/p/sub' }
	},
	{ name: 'a session without a folder', value: { agent: 'codex', sessionId: ID }, parsed: { agent: 'codex', sessionId: ID } },
	{
		name: 'a relative folder, left out',
		value: { agent: 'claude', sessionId: ID, cwd: 'sub' },
		parsed: { agent: 'claude', sessionId: ID }
	},
	{
		name: 'a folder with a NUL, left out',
		value: { agent: 'claude', sessionId: ID, cwd: '/p\0x' },
		parsed: { agent: 'claude', sessionId: ID }
	},
	{
		name: 'an overlong folder, left out',
		value: { agent: 'claude', sessionId: ID, cwd: `/${'a'.repeat(5000)}` },
		parsed: { agent: 'claude', sessionId: ID }
	},
	{ name: 'another agent name', value: { agent: 'vim', sessionId: ID, cwd: '/p' }, parsed: null },
	{ name: 'no answer', value: null, parsed: null }
])('the terminal answer of $name', ({ value, parsed }) => {
	expect(parseAgentSession(value)).toEqual(parsed);
});
