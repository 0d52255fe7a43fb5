// The screen parsers over screens of the real claude and codex, captured through the app's
// terminal while the tools ran against a scripted model (e2e/tools/capture_screens.mjs).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
	activityLines,
	agentMenu,
	askingLine,
	choiceKeys,
	commandDone,
	inputRow,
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
		{ name: 'codex with "/" left in its input', screen: 'codex-menu-closed', want: [] },
		// Its model does not answer: the spinner goes on over a tip, and nothing is written.
		{ name: 'claude waiting on its model', screen: 'claude-hung', want: [] },
		// The composer opens the menu to learn the commands: they are nothing the agent writes.
		{ name: "claude's command menu open", screen: 'claude-slash', want: [] },
		{ name: "codex's command popup open", screen: 'codex-slash', want: [] }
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

// A person answers the agent's menu in words as well as by number: an option's label (case and
// trailing punctuation aside) picks it, and so do "y" and "n" in a menu of Yes and No.
test.each([
	{ screen: 'claude-permission', typed: '2', picks: 2 },
	{ screen: 'claude-permission', typed: ' 4 ', picks: 4 },
	{ screen: 'claude-permission', typed: '5', picks: null },
	{ screen: 'claude-permission', typed: 'yes', picks: 1 },
	{ screen: 'claude-permission', typed: 'No', picks: 4 },
	{ screen: 'claude-permission', typed: '2 please', picks: null },
	{ screen: 'claude-edit-permission', typed: 'yes', picks: 1 },
	{ screen: 'claude-edit-permission', typed: 'YES!', picks: 1 },
	{ screen: 'claude-edit-permission', typed: 'Yes.', picks: 1 },
	{ screen: 'claude-edit-permission', typed: 'y', picks: 1 },
	{ screen: 'claude-edit-permission', typed: 'n', picks: 3 },
	{ screen: 'claude-edit-permission', typed: 'no', picks: 3 },
	{ screen: 'claude-edit-permission', typed: 'yes please', picks: null },
	{ screen: 'claude-edit-permission', typed: 'no, use a different name', picks: null },
	{ screen: 'claude-ask', typed: 'blue', picks: 2 },
	{ screen: 'claude-ask', typed: 'Red.', picks: 1 },
	{ screen: 'claude-ask', typed: 'green', picks: null },
	{ screen: 'claude-ask', typed: 'y', picks: null },
	{ screen: 'codex-approval', typed: 'y', picks: 1 },
	{ screen: 'codex-approval', typed: 'yes', picks: 1 },
	{ screen: 'codex-approval', typed: 'Yes, proceed (y)', picks: 1 },
	{ screen: 'codex-approval', typed: 'n', picks: 3 },
	{ screen: 'codex-approval-patch', typed: 'No.', picks: 3 },
	{ screen: 'codex-ctrl-c', typed: 'cancel task', picks: 1 },
	{ screen: 'codex-ctrl-c', typed: 'Exit', picks: 3 },
	{ screen: 'codex-ctrl-c', typed: 'n', picks: null }
])('typing "$typed" at $screen picks option $picks', ({ screen: name, typed, picks }) => {
	const menu = agentMenu(screen(name));
	expect(menu).not.toBeNull();
	const option = menuOptionFor(menu, typed);
	expect(option?.n ?? null).toBe(picks);
	// The keys move the menu from its selected first option to the one picked.
	expect(option ? choiceKeys(menu!, option) : '').toBe('\x1b[B'.repeat((picks ?? 1) - 1));
	expect(menuOptionFor(null, typed)).toBeNull();
});

// codex draws its question under the conversation with no rule between, and its key hints in
// words of their own: the question is the lines that ask, not the prompt above them.
describe("the question of codex's menus", () => {
	test.each([
		{
			screen: 'codex-approval',
			question: ['Would you like to run the following command?', 'Environment: local', 'Reason: Make a file', '$ touch approved.txt'],
			asks: 'Would you like to run the following command?',
			labels: [
				'Yes, proceed (y)',
				"Yes, and don't ask again for commands that start with `touch approved.txt` (p)",
				'No, and tell Codex what to do differently (esc)'
			]
		},
		{
			screen: 'codex-approval-patch',
			question: [
				'Would you like to make the following edits?',
				'Description: command failed; retry without sandbox?',
				'Destination: /tmp/kivo-capture-X/work/app/README.md'
			],
			asks: 'Would you like to make the following edits?',
			labels: ['Yes, proceed (y)', "Yes, and don't ask again for these files (a)", 'No, and tell Codex what to do differently (esc)']
		},
		{
			screen: 'codex-ctrl-c',
			question: ['Task is still running', 'Choose what happens to the current task.'],
			asks: 'Choose what happens to the current task.',
			labels: ['Cancel task', 'Run in background', 'Exit']
		}
	])('$screen', ({ screen: name, question, asks, labels }) => {
		const menu = agentMenu(screen(name))!;
		expect(menu.question).toEqual(question);
		expect(menu.title).toBe(question[0]);
		expect(menu.question[askingLine(menu.question)]).toBe(asks);
		expect(menu.options.map((o) => o.label)).toEqual(labels);
		expect(menu.options.map((o) => o.selected)).toEqual([true, false, false]);
	});

	test("claude's prompts keep what they ask about: the command, the file's change", () => {
		const edit = agentMenu(screen('claude-edit-permission'))!;
		expect(edit.question[0]).toBe('Edit file');
		expect(edit.question[askingLine(edit.question)]).toBe('Do you want to make this edit to app.py?');
		expect(edit.question).toContain("2 +    return 'Hi, ' + name");
		expect(edit.options.map((o) => [o.n, o.label])).toEqual([
			[1, 'Yes'],
			[2, 'Yes, and switch to accept edits (auto-approve file edits and common file commands) for this'],
			[3, 'No']
		]);
	});
});

// A command sent from the composer leaves a panel that takes the composer's keys; once the
// command is done and its screen asks nothing, the panel has nothing left to answer.
test.each([
	{ name: '/clear typed, not yet run', screen: 'claude-clear-typed', cmd: '/clear', done: false },
	{ name: '/clear done, claude back at its prompt', screen: 'claude-cleared', cmd: '/clear', done: true },
	{ name: "claude's /status panel, waiting for Esc", screen: 'claude-status', cmd: '/status', done: false },
	{ name: "codex's /status panel, waiting for Esc", screen: 'codex-status', cmd: '/status', done: false },
	{ name: 'a menu codex waits on', screen: 'codex-ctrl-c', cmd: '/new', done: false },
	{ name: "claude's permission prompt", screen: 'claude-edit-permission', cmd: '/clear', done: false }
])('$name: done $done', ({ screen: name, cmd, done }) => {
	expect(commandDone(screen(name), cmd, screen('claude-done'))).toBe(done);
});

test("the input row of each tool: claude's and codex's prompt mark at the left edge, under the conversation", () => {
	const row = (name: string) => {
		const lines = screen(name);
		const at = inputRow(lines);
		return at < 0 ? null : lines[at];
	};
	expect(row('claude-cleared')).toBe('❯');
	expect(row('claude-interrupted')).toBe('❯\u00a0are you there');
	expect(row('codex-typed')).toBe('› hello codex');
	expect(row('claude-status')).toBeNull();
	expect(row('codex-ctrl-c')).toBeNull();
});
