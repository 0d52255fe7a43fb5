import { expect, test } from 'vitest';
import { sessionsAtWork, type QuitSession } from './quitFlow';

test.each<{ name: string; status: QuitSession['status']; turn: QuitSession['turn']; named: boolean }>([
	{ name: 'an agent done, at its prompt', status: 'waiting', turn: 'done', named: false },
	{ name: "an agent waiting on the user's answer or at its permission prompt", status: 'waiting', turn: 'question', named: true },
	{ name: 'an agent whose model owes an answer', status: 'working', turn: 'model', named: true },
	// A resumed transcript may end on a message nobody answers: the agent sits at its prompt.
	{ name: 'an agent silent at its prompt, its transcript ending on a message', status: 'waiting', turn: 'model', named: false },
	{ name: 'an agent running a tool', status: 'waiting', turn: 'tool', named: true },
	{ name: 'an agent whose turn is not known yet, at work', status: 'working', turn: null, named: true },
	{ name: 'an agent whose turn is not known yet, silent', status: 'waiting', turn: null, named: true },
	{ name: "an agent's terminal back at the shell", status: 'idle', turn: 'model', named: false },
	{ name: 'a shell at its prompt', status: 'idle', turn: null, named: false },
	{ name: 'a shell running a program', status: 'waiting', turn: null, named: true },
	{ name: 'grok working (no conversation)', status: 'working', turn: null, named: true }
])('the quit question names $name: $named', ({ name, status, turn, named }) => {
	expect(sessionsAtWork([{ project: 'app', name, status, turn }])).toEqual(named ? [`app/${name}`] : []);
});

test('the names keep the order of projects and sessions', () => {
	const list: QuitSession[] = [
		{ project: 'one', name: 'claude', status: 'working', turn: 'model' },
		{ project: 'one', name: 'claude 2', status: 'waiting', turn: 'done' },
		{ project: 'two', name: 'shell 1', status: 'waiting', turn: null }
	];
	expect(sessionsAtWork(list)).toEqual(['one/claude', 'two/shell 1']);
});
