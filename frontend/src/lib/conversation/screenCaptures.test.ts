// The screen parsers over screens of the real claude and codex, captured through the app's
// terminal while the tools ran against a scripted model (e2e/tools/capture_screens.mjs).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { activityLines, parseChoiceDialog, parseSlashMenu, stripBoxDrawing, tokenFigure } from './screenParsers';

const screen = (name: string) => readFileSync(join(import.meta.dirname, 'fixtures', 'screens', `${name}.txt`), 'utf8').trimEnd().split('\n');

/** The tail the pane hands over: the rows up to the cursor, which sits in the tool's input row. */
function tail(lines: string[]): string[] {
	let cursor = lines.length - 1;
	while (cursor > 0 && !/^[❯›]/u.test(lines[cursor])) cursor--;
	return stripBoxDrawing(lines.slice(0, cursor + 1)).slice(-24);
}

describe('activity on the real screens', () => {
	test.each([
		{ name: 'claude after a turn', screen: 'claude-done', want: ['First reply: running a command.', 'Ran 1 shell command', 'Second reply: the command ran.'] },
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
		{ name: 'claude, its selected row marked ❯', screen: 'claude-slash', want: ['/add-dir', '/auto-mode-setup', '/autocompact', '/background', '/branch'] },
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
