import { expect, test } from 'vitest';
import type { NotSaved } from '../editor/tabSaving';
import { bulleted, notSavedLines, sessionsAtWork, type QuitSession } from './quitLists';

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

test.each<{ name: string; unsaved: NotSaved[]; lines: string[] }>([
	{
		name: 'a file that could not be written, in the words of its error',
		unsaved: [{ name: 'locked.ts', cause: 'failed', error: 'read-only' }],
		lines: ['“locked.ts”: the file is read-only']
	},
	{
		name: 'an error without words of its own, as it came',
		unsaved: [{ name: 'full.ts', cause: 'failed', error: 'No space left on device (os error 28)' }],
		lines: ['“full.ts”: No space left on device (os error 28)']
	},
	{
		name: 'a file changed on disk since the edit began',
		unsaved: [{ name: 'both.ts', cause: 'conflict' }],
		lines: ['“both.ts”: it changed on disk since you started editing — save it on its own to choose which text to keep']
	},
	{
		name: 'a file moved or deleted',
		unsaved: [{ name: 'moved.ts', cause: 'gone' }],
		lines: ['“moved.ts”: it was moved or deleted outside Kivo — save it on its own to put it back where it was']
	},
	{
		name: 'tabs without a path, counted in one line after the files',
		unsaved: [
			{ name: 'Untitled-1', cause: 'untitled' },
			{ name: 'a.ts', cause: 'conflict' },
			{ name: 'Untitled-2', cause: 'untitled' }
		],
		lines: [
			'“a.ts”: it changed on disk since you started editing — save it on its own to choose which text to keep',
			'2 unnamed file(s) were not saved — they have no path yet.'
		]
	},
	{ name: 'nothing when everything was saved', unsaved: [], lines: [] }
])('what "Save all & quit" says it did not save: $name', ({ unsaved, lines }) => {
	expect(notSavedLines(unsaved)).toEqual(lines);
});

test('the lines of a quit question are a bulleted list', () => {
	expect(bulleted(['one', 'two'])).toBe('• one\n• two');
});
