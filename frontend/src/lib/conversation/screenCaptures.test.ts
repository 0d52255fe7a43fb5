// The screen parsers over screens of the real claude and codex, captured through the app's
// terminal while the tools ran against a scripted model (e2e/tools/capture_screens.mjs).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
	activityLines,
	agentMenu,
	choiceKeys,
	menuOptionFor,
	parseChoiceDialog,
	parseSlashMenu,
	stripBoxDrawing,
	tokenFigure
} from './screenParsers';

const screen = (name: string) =>
	readFileSync(join(import.meta.dirname, 'fixtures', 'screens', `${name}.txt`), 'utf8')
		.trimEnd()
		.split('\n');

/** The tail the pane hands over: the rows up to the cursor, which sits in the tool's input row. */
function tail(lines: string[]): string[] {
	let cursor = lines.length - 1;
	while (cursor > 0 && !/^[❯›]/u.test(lines[cursor])) cursor--;
	return stripBoxDrawing(lines.slice(0, cursor + 1)).slice(-24);
}

describe('activity on the real screens', () => {
	test.each([
		{
			name: 'claude after a turn',
			screen: 'claude-done',
			want: ['First reply: running a command.', 'Ran 1 shell command', 'Second reply: the command ran.']
		},
		{ name: 'claude at start: banner and status only', screen: 'claude-start', want: [] },
		{ name: 'claude with "/" left in its input', screen: 'claude-menu-closed', want: [] },
		{ name: 'codex at start, its placeholder in the input', screen: 'codex-start', want: [] },
		{ name: 'codex with "/" left in its input', screen: 'codex-menu-closed', want: [] }
	])('$name', ({ screen: name, want }) => {
		const lines = tail(screen(name));
		expect(activityLines(lines, true)).toEqual(want);
		expect(tokenFigure(lines)).toBe('');
	});
});

describe('slash menus on the real screens', () => {
	test.each([
		{
			name: 'claude, its selected row marked ❯',
			screen: 'claude-slash',
			want: ['/add-dir', '/auto-mode-setup', '/autocompact', '/background', '/branch']
		},
		{
			name: 'codex, its selected row marked ›',
			screen: 'codex-slash',
			want: ['/model', '/presets', '/ide', '/permissions', '/keymap', '/vim', '/experimental', '/approve']
		},
		{ name: 'claude with the menu closed', screen: 'claude-menu-closed', want: [] },
		{ name: 'codex with the menu closed', screen: 'codex-menu-closed', want: [] }
	])('$name', ({ screen: name, want }) => expect(parseSlashMenu(screen(name)).map((e) => e.cmd)).toEqual(want));

	test('descriptions come with the commands', () => {
		expect(parseSlashMenu(screen('claude-slash'))[0]).toEqual({ cmd: '/add-dir', desc: 'Add a working directory' });
		expect(parseSlashMenu(screen('codex-slash'))[0]).toEqual({ cmd: '/model', desc: 'choose what model and reasoning effort to use' });
	});
});

test('the question claude asks on some starts is no numbered choice', () => {
	expect(parseChoiceDialog(screen('claude-first-run'))).toBeNull();
});

describe('menus the agent waits on, on the real screens', () => {
	test("claude's question: its options with their descriptions, and what it asks", () => {
		expect(agentMenu(screen('claude-ask'))).toEqual({
			title: 'Ask · Colour',
			text: 'Which colour?',
			question: ['Ask · Colour', 'Which colour?'],
			options: [
				{ n: 1, label: 'Red', desc: 'warm', selected: true },
				{ n: 2, label: 'Blue', desc: 'cool', selected: false },
				{ n: 3, label: 'Type something else', desc: '', selected: false }
			]
		});
	});

	test("claude's permission prompt: the command asked about, without rules and key hints", () => {
		const menu = agentMenu(screen('claude-permission'));
		expect(menu?.question).toEqual(['Bash command', 'Make a mark file', 'touch kivo-mark', 'Do you want to proceed?']);
		expect(menu?.options.map((o) => [o.n, o.label, o.selected])).toEqual([
			[1, 'Yes', true],
			[2, 'Yes, and always allow access to /tmp/kivo-capture-X/work/app from this project', false],
			[3, 'Yes, and switch to auto mode · auto mode handles these prompts for you', false],
			[4, 'No', false]
		]);
	});

	// Asked on some starts, with options that carry no numbers.
	test("claude's question at start: its two options in their order", () => {
		const menu = agentMenu(screen('claude-first-run'));
		expect(menu?.title).toBe('Make auto mode your default permission mode?');
		expect(menu?.options).toEqual([
			{ n: 1, label: 'Yes, set auto mode as my default permission mode', desc: '', selected: true },
			{ n: 2, label: 'No, keep manual mode', desc: '', selected: false }
		]);
		expect(choiceKeys(menu!, menu!.options[1])).toBe('\x1b[B');
	});

	test.each([
		'claude-done',
		'claude-start',
		'claude-slash',
		'claude-menu-closed',
		'claude-permission-declined',
		'codex-start',
		'codex-slash',
		'codex-menu-closed'
	])('%s shows no menu waiting', (name) => expect(agentMenu(screen(name))).toBeNull());

	test("a numbered list in the agent's reply is no menu; codex marks its selection with ›", () => {
		expect(agentMenu(['Steps:', '1. build', '2. test', '› '])).toBeNull();
		expect(agentMenu(['Run this?', '› 1. Yes, proceed (y)', '  2. No (esc)'])?.options.map((o) => o.selected)).toEqual([true, false]);
	});
});

test.each([
	{ typed: '2', picks: 2, keys: '\x1b[B' },
	{ typed: ' 4 ', picks: 4, keys: '\x1b[B\x1b[B\x1b[B' },
	{ typed: '5', picks: null, keys: '' },
	{ typed: 'yes', picks: null, keys: '' },
	{ typed: '2 please', picks: null, keys: '' }
])("typing $typed at claude's permission prompt picks option $picks", ({ typed, picks, keys }) => {
	const menu = agentMenu(screen('claude-permission'));
	const option = menuOptionFor(menu, typed);
	expect(option?.n ?? null).toBe(picks);
	expect(option ? choiceKeys(menu!, option) : '').toBe(keys);
	expect(menuOptionFor(null, typed)).toBeNull();
});
