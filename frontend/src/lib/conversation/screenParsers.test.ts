import { describe, expect, it } from 'vitest';
import {
	activityLines,
	choiceKeys,
	cleanDialogLines,
	newScreenLines,
	parseChoiceDialog,
	parseKeyValueDialog,
	parseSlashMenu,
	parseTokenCount,
	stripBoxDrawing,
	tokenFigure,
	tokenText
} from './screenParsers';

// Screens as the agents draw them while working, trimmed to the rows that matter (codex marks
// its paragraphs with •, claude with ⏺).
const claudeWorking = [
	'╭───────────────────────────────────────────╮',
	'│ ✻ Welcome back!                            │',
	'╰───────────────────────────────────────────╯',
	'> earlier prompt',
	'⏺ old answer',
	'> fix the tests',
	'⏺ Looking at the failing test first.',
	'  The fixture path is wrong.',
	'✻ Pondering… (12s · ↓ 1.2k tokens · esc to interrupt)',
	'────────────────────────────────────────────',
	'>',
	'  ? for shortcuts'
];
const codexWorking = [
	'› fix the tests',
	'• I will run the suite now.',
	'• Working (4s • esc to interrupt)',
	'  3,456 tokens used',
	'› Ask Codex to do anything',
	'  ~/p'
];

describe('activity and tokens', () => {
	it('reads what claude writes below its prompt echo, and its figure', () => {
		const tail = stripBoxDrawing(claudeWorking);
		expect(activityLines(tail, true)).toEqual(['Looking at the failing test first.', 'The fixture path is wrong.']);
		expect(tokenFigure(tail)).toBe('1.2k');
		expect(parseTokenCount(tokenFigure(tail))).toBe(1200);
	});
	it('reads what codex writes, and its figure', () => {
		const tail = stripBoxDrawing(codexWorking);
		// The last echo is codex's own input line: nothing of the answer is below it.
		expect(activityLines(tail.slice(0, 4), true)).toEqual(['I will run the suite now.']);
		expect(parseTokenCount(tokenFigure(tail))).toBe(3456);
	});
	it('is empty while the session is idle', () => expect(activityLines(['⏺ text'], false)).toEqual([]));
	it.each<[string, number]>([
		['1,234', 1234],
		['12k', 12000],
		['1.5K', 1500],
		['k', 0],
		['', 0],
		['1.2.3', 0],
		['12 tokens', 0]
	])('parseTokenCount(%j) is %d', (text, want) => expect(parseTokenCount(text)).toBe(want));
	it.each<[number, boolean, string]>([
		[999, false, '· 999 tokens'],
		[1234, true, '· ~1.2k tokens'],
		[12_345, false, '· 12k tokens']
	])('tokenText(%d)', (n, approx, want) => expect(tokenText(n, approx)).toBe(want));
	it('drops lines without letters or digits after removing frames', () => {
		expect(stripBoxDrawing(['│  │', '│ a  b │', '▁▁▁', '→ ✓'])).toEqual(['a b']);
	});
});

describe('menus and dialogs', () => {
	it('reads the slash menu, first entry wins', () => {
		const screen = [
			'│ ❯ /compact   Clear history but keep a summary │',
			'  /model',
			'  /compact again',
			'not /a menu',
			'/mcp:list-x  servers'
		];
		expect(parseSlashMenu(screen)).toEqual([
			{ cmd: '/compact', desc: 'Clear history but keep a summary' },
			{ cmd: '/model', desc: '' },
			{ cmd: '/mcp:list-x', desc: 'servers' }
		]);
		expect(parseSlashMenu(screen, [{ cmd: '/model', desc: '' }]).map((e) => e.cmd)).toEqual(['/compact', '/mcp:list-x']);
	});

	it('reads a numbered choice below the last rule, and the keys to reach an option', () => {
		const screen = [
			'old 1. stuff',
			'─'.repeat(40),
			' Do you want to proceed?',
			' ❯ 1. Yes',
			'   2. No, and tell Claude  what to do differently',
			'   3. Always ✔',
			'Esc to cancel'
		];
		const dialog = parseChoiceDialog(screen);
		expect(dialog).toEqual({
			title: 'Do you want to proceed?',
			text: 'Esc to cancel',
			options: [
				{ n: 1, label: 'Yes', desc: '', selected: true },
				{ n: 2, label: 'No, and tell Claude', desc: 'what to do differently', selected: false },
				{ n: 3, label: 'Always', desc: '', selected: false }
			]
		});
		expect(choiceKeys(dialog!, dialog!.options[2])).toBe('\x1b[B\x1b[B');
		expect(choiceKeys(dialog!, dialog!.options[0])).toBe('');
		expect(parseChoiceDialog(['❯ 1. Only one'])).toBeNull();
		expect(parseChoiceDialog(['1. a', '2. b'])?.options[0].selected).toBe(true);
	});

	it('keeps only new lines, cleans frames and finds key-value tables', () => {
		expect(newScreenLines(['a', ' b '], ['a', 'b', '', 'c'])).toEqual(['c']);
		expect(cleanDialogLines(['╭────╮', '│ Model: opus │', '----', '│   │'])).toEqual(['Model: opus']);
		expect(parseKeyValueDialog(['Model: opus', 'Cost: 0.12', 'Duration: 3m', 'plain'])).toEqual([
			{ label: 'Model', value: 'opus' },
			{ label: 'Cost', value: '0.12' },
			{ label: 'Duration', value: '3m' }
		]);
		expect(parseKeyValueDialog(['Model: opus', 'Cost: 0.12', 'plain', 'more'])).toBeNull();
	});
});
