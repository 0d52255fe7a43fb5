import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLang } from '../i18n/i18n.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { leftoverQuestions, nameSaveLeftovers, type SaveLeftover } from './saveLeftovers';

// What a save in place cut short by a crash left: each copy is named with the file it belongs
// to, whole or cut short, and the user may open both; nothing is ever removed here.

const whole: SaveLeftover = { path: '/p/notes.md', copy: '/p/.notes.md.42-7.kivo-bak', whole: true };
const cutShort: SaveLeftover = { path: '/p/src/a.ts', copy: '/p/src/.a.ts.42-9.kivo-bak', whole: false };

afterEach(() => setLang('en'));

describe('leftoverQuestions', () => {
	test.each([
		{
			lang: 'en' as const,
			left: whole,
			body:
				'Kivo stopped while it saved “notes.md”, so the file may hold only part of the new text. Its text from before that save is kept whole in “.notes.md.42-7.kivo-bak” beside it.\n\n' +
				'Kivo never removes such a copy: move it to the Trash once you no longer need it.',
			open: 'Open both'
		},
		{
			lang: 'en' as const,
			left: cutShort,
			body:
				'Kivo stopped while it saved “a.ts”, before the file was changed: the file holds its text as it was, and “.a.ts.42-9.kivo-bak” beside it holds only part of that text.\n\n' +
				'Kivo never removes such a copy: move it to the Trash once you no longer need it.',
			open: 'Open both'
		},
		{
			lang: 'cs' as const,
			left: whole,
			body:
				'Kivo skončil během ukládání „notes.md“, takže soubor může obsahovat jen část nového textu. Jeho text z doby před tímto uložením je celý uložený v „.notes.md.42-7.kivo-bak“ vedle něj.\n\n' +
				'Kivo takovou kopii nikdy nesmaže: až ji nebudeš potřebovat, přesuň ji do koše.',
			open: 'Otevřít obojí'
		}
	])('$lang, whole $left.whole', ({ lang, left, body, open }) => {
		setLang(lang);
		const [question] = leftoverQuestions([left]);
		expect(question.title).toBe(lang === 'en' ? 'A save was cut short' : 'Ukládání bylo přerušeno');
		expect(question.body).toBe(body);
		expect(question.actions.map((a) => a.label)).toEqual([open, lang === 'en' ? 'Later' : 'Později']);
		expect(question.file).toBe(left.path);
		expect(question.copies).toEqual([left.copy]);
	});

	test('copies of one file make one question that opens them all', () => {
		const again = { ...whole, copy: '/p/.notes.md.57-2.kivo-bak', whole: false };
		const questions = leftoverQuestions([whole, cutShort, again, whole]);
		expect(questions.map((q) => q.file)).toEqual(['/p/notes.md', '/p/src/a.ts']);
		expect(questions[0].copies).toEqual([whole.copy, again.copy]);
		expect(questions[0].body.split('\n\n')).toHaveLength(3);
		expect(questions[0].actions[0].label).toBe('Open all');
	});
});

describe('nameSaveLeftovers', () => {
	let bridge: FakeBridge;
	let restore: () => void;
	beforeEach(() => {
		({ bridge, restore } = installFakeBridge());
		bridge.resolve('frontend_log', null);
		bridge.answer('save_leftovers', ({ root }) => (root === '/p' ? [whole, cutShort] : []));
	});
	afterEach(() => restore());

	test.each([
		{ answers: ['open', 'open'], opened: [whole.path, whole.copy, cutShort.path, cutShort.copy] },
		{ answers: ['later', 'open'], opened: [cutShort.path, cutShort.copy] },
		// Escape, or another question that took the dialog, ends the round.
		{ answers: ['cancel', 'open'], opened: [] }
	])('answered $answers opens $opened', async ({ answers, opened }) => {
		const ask = vi.fn(async () => answers[ask.mock.calls.length - 1]);
		const openFile = vi.fn(async (_path: string) => {});
		await nameSaveLeftovers({
			paths: ['/p/notes.md', '/p/src/a.ts', '/q/other.md'],
			rootFor: (path) => (path.startsWith('/p/') ? '/p' : '/q'),
			ask,
			openFile
		});
		// One call per project, with the files of its tabs.
		expect(bridge.callsOf('save_leftovers')).toEqual([
			{ root: '/p', paths: ['/p/notes.md', '/p/src/a.ts'] },
			{ root: '/q', paths: ['/q/other.md'] }
		]);
		expect(openFile.mock.calls.map(([path]) => path)).toEqual(opened);
	});

	test('a project the back end cannot answer for asks nothing', async () => {
		bridge.reject('save_leftovers', 'outside-workspace');
		const ask = vi.fn(async () => 'open');
		await nameSaveLeftovers({ paths: ['/p/notes.md'], rootFor: () => '/p', ask, openFile: async () => {} });
		expect(ask).not.toHaveBeenCalled();
	});
});
