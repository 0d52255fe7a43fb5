import { describe, expect, test } from 'vitest';
import { keyHint } from './keyHint';
import { activates, decideShortcut, keyPlace, type KeyPlace, type KeyPress, type Shortcut } from './shortcuts';

describe('keyHint', () => {
	const rows = [
		{ hint: '⌘E', want: 'Ctrl+E' },
		{ hint: '⌘P', want: 'Ctrl+P' },
		{ hint: '⇧⌘F', want: 'Ctrl+Shift+F' },
		{ hint: '⌘⏎', want: 'Ctrl+Enter' },
		{ hint: '⌥⏎', want: 'Alt+Enter' },
		{ hint: '⌃⏎', want: 'Ctrl+Shift+Enter' },
		{ hint: '⌃Tab', want: 'Ctrl+Tab' },
		{ hint: '⌘,', want: 'Ctrl+,' },
		{ hint: 'Run Grok Build (⌃⏎). Installs if missing.', want: 'Run Grok Build (Ctrl+Shift+Enter). Installs if missing.' },
		{ hint: 'Toggle terminal (⌘J) and (⌘B)', want: 'Toggle terminal (Ctrl+J) and (Ctrl+B)' },
		{ hint: 'no hint here', want: 'no hint here' }
	];
	test.each(rows)('$hint', ({ hint, want }) => expect(keyHint(hint)).toBe(want));
});

const press = (key: string, mods: string, code?: string): KeyPress => ({
	key,
	code,
	ctrlKey: mods.includes('C'),
	altKey: mods.includes('A'),
	shiftKey: mods.includes('S'),
	metaKey: mods.includes('M')
});

describe('decideShortcut', () => {
	const claude: Shortcut = { action: 'runAgent', agent: 'claude' };
	const codex: Shortcut = { action: 'runAgent', agent: 'codex' };
	const grok: Shortcut = { action: 'runAgent', agent: 'grok' };
	const palette: Shortcut = { action: 'openPalette', commandsOnly: false };
	const rows: { name: string; p: KeyPress; place: KeyPlace; want: Shortcut | null; noteFocus?: boolean; paletteOpen?: boolean }[] = [
		{ name: 'Alt+Enter on the page runs codex', p: press('Enter', 'A'), place: 'page', want: codex },
		{ name: 'Alt+Enter in the editor goes to the editor', p: press('Enter', 'A'), place: 'editor', want: null },
		{ name: 'Alt+Enter in a terminal goes to the shell', p: press('Enter', 'A'), place: 'terminal', want: null },
		{ name: 'Ctrl+Shift+Enter on the page runs grok', p: press('Enter', 'CS'), place: 'page', want: grok },
		{ name: 'Ctrl+Shift+Enter in a field runs nothing', p: press('Enter', 'CS'), place: 'field', want: null },
		{ name: 'Ctrl+Enter runs claude on the page', p: press('Enter', 'C'), place: 'page', want: claude },
		{ name: 'Ctrl+Enter runs claude from the editor', p: press('Enter', 'C'), place: 'editor', want: claude },
		{ name: 'Ctrl+Enter runs claude from a terminal', p: press('Enter', 'C'), place: 'terminal', want: claude },
		{ name: 'plain Enter is no shortcut', p: press('Enter', ''), place: 'page', want: null },
		{ name: 'Ctrl+Alt+Enter is no shortcut', p: press('Enter', 'CA'), place: 'page', want: null },
		{ name: 'Ctrl+Tab cycles forward', p: press('Tab', 'C'), place: 'terminal', want: { action: 'cycleTab', backward: false } },
		{ name: 'Ctrl+Shift+Tab cycles backward', p: press('Tab', 'CS'), place: 'editor', want: { action: 'cycleTab', backward: true } },
		// The web view's own report of Shift+Tab: no key name, the Tab key's position.
		{
			name: 'Ctrl+Shift+Tab as the web view reports it cycles backward',
			p: press('Unidentified', 'CS', 'Tab'),
			place: 'terminal',
			want: { action: 'cycleTab', backward: true }
		},
		{ name: 'an unnamed key elsewhere is no shortcut', p: press('Unidentified', 'CS', 'IntlBackslash'), place: 'page', want: null },
		{ name: 'plain Tab is the target’s', p: press('Tab', ''), place: 'page', want: null },
		{ name: 'Escape leaves note focus', p: press('Escape', ''), place: 'editor', noteFocus: true, want: { action: 'leaveNoteFocus' } },
		{
			name: 'Escape with the palette open keeps note focus',
			p: press('Escape', ''),
			place: 'field',
			noteFocus: true,
			paletteOpen: true,
			want: null
		},
		{ name: 'Escape without note focus does nothing', p: press('Escape', ''), place: 'page', want: null },
		{ name: 'Ctrl+S saves in the editor', p: press('s', 'C', 'KeyS'), place: 'editor', want: { action: 'save' } },
		{ name: 'Ctrl+Shift+S saves too', p: press('S', 'CS', 'KeyS'), place: 'page', want: { action: 'save' } },
		{ name: 'Ctrl+S in a terminal is the shell’s', p: press('s', 'C', 'KeyS'), place: 'terminal', want: null },
		{ name: 'Ctrl+Shift+S in a terminal saves', p: press('S', 'CS', 'KeyS'), place: 'terminal', want: { action: 'save' } },
		{ name: 'Ctrl+W in a terminal is the shell’s', p: press('w', 'C', 'KeyW'), place: 'terminal', want: null },
		{ name: 'Ctrl+Shift+W in a terminal closes the tab', p: press('W', 'CS', 'KeyW'), place: 'terminal', want: { action: 'closeTab' } },
		{ name: 'Ctrl+O opens a folder', p: press('o', 'C', 'KeyO'), place: 'page', want: { action: 'openFolder' } },
		{ name: 'Ctrl+B toggles the sidebar', p: press('b', 'C', 'KeyB'), place: 'field', want: { action: 'toggleSidebar' } },
		{ name: 'Ctrl+J toggles the terminal', p: press('j', 'C', 'KeyJ'), place: 'page', want: { action: 'toggleTerminal' } },
		{ name: 'Ctrl+N makes a new file', p: press('n', 'C', 'KeyN'), place: 'page', want: { action: 'newUntitled' } },
		{ name: 'Ctrl+E toggles the editor', p: press('e', 'C', 'KeyE'), place: 'editor', want: { action: 'toggleEditor' } },
		{
			name: 'Ctrl+Shift+E in a terminal toggles the editor',
			p: press('E', 'CS', 'KeyE'),
			place: 'terminal',
			want: { action: 'toggleEditor' }
		},
		{ name: 'Ctrl+P opens the palette', p: press('p', 'C', 'KeyP'), place: 'page', want: palette },
		{
			name: 'Ctrl+Shift+P opens commands only',
			p: press('P', 'CS', 'KeyP'),
			place: 'editor',
			want: { action: 'openPalette', commandsOnly: true }
		},
		{ name: 'Ctrl+Shift+P in a terminal opens the whole palette', p: press('P', 'CS', 'KeyP'), place: 'terminal', want: palette },
		{ name: 'Ctrl+Shift+F opens the palette', p: press('F', 'CS', 'KeyF'), place: 'page', want: palette },
		{ name: 'Ctrl+Shift+F in a terminal opens the palette', p: press('F', 'CS', 'KeyF'), place: 'terminal', want: palette },
		{ name: 'Ctrl+F is left to its target', p: press('f', 'C', 'KeyF'), place: 'editor', want: null },
		{ name: 'Ctrl+C is no application shortcut', p: press('c', 'C', 'KeyC'), place: 'page', want: null },
		{ name: 'Ctrl+Shift+C in a terminal is no application shortcut', p: press('C', 'CS', 'KeyC'), place: 'terminal', want: null },
		{ name: 'Ctrl+1 activates the first tab', p: press('1', 'C', 'Digit1'), place: 'page', want: { action: 'activateTab', position: 1 } },
		{
			name: 'Ctrl+8 activates the eighth tab in a terminal',
			p: press('8', 'C', 'Digit8'),
			place: 'terminal',
			want: { action: 'activateTab', position: 8 }
		},
		{ name: 'Ctrl+9 activates the last tab', p: press('9', 'C', 'Digit9'), place: 'page', want: { action: 'activateLastTab' } },
		{ name: 'Ctrl+0 is nothing', p: press('0', 'C', 'Digit0'), place: 'page', want: null },
		{
			name: 'a Czech layout’s Ctrl+ě is the second tab',
			p: press('ě', 'C', 'Digit2'),
			place: 'page',
			want: { action: 'activateTab', position: 2 }
		},
		{ name: 'the typed letter counts over its position', p: press('o', 'C', 'KeyS'), place: 'page', want: { action: 'openFolder' } },
		{ name: 'Ctrl+Alt+letter is left to the layout', p: press('e', 'CA', 'KeyE'), place: 'page', want: null },
		{ name: 'Alt+letter is no shortcut', p: press('e', 'A', 'KeyE'), place: 'page', want: null },
		{ name: 'a plain letter is typed', p: press('e', '', 'KeyE'), place: 'page', want: null },
		{ name: 'the Super key is the desktop’s', p: press('Enter', 'CM'), place: 'page', want: null }
	];
	test.each(rows)('$name', ({ p, place, want, noteFocus, paletteOpen }) => {
		expect(decideShortcut(p, { place, noteFocus, paletteOpen })).toEqual(want);
	});
});

describe('keyPlace', () => {
	const at = (matches: string) => ({ closest: (selector: string) => (selector.includes(matches) ? {} : null) });
	test.each([
		{ name: 'terminal', target: at('.xterm'), want: 'terminal' },
		{ name: 'editor', target: at('.cm-editor'), want: 'editor' },
		{ name: 'field', target: at('textarea'), want: 'field' },
		{ name: 'page', target: at('nothing'), want: 'page' },
		{ name: 'no element', target: null, want: 'page' }
	])('$name', ({ target, want }) => expect(keyPlace(target)).toBe(want));
});

describe('activates', () => {
	// A focused card, tab or chip acts on its own Enter and Space; held with a modifier the key is
	// a shortcut of the page (Ctrl+Enter starts claude, Alt+Enter codex) and must not be eaten.
	const rows = [
		{ name: 'Enter', p: press('Enter', ''), want: true },
		{ name: 'Space', p: press(' ', ''), want: true },
		{ name: 'Shift+Enter', p: press('Enter', 'S'), want: true },
		{ name: 'Ctrl+Enter', p: press('Enter', 'C'), want: false },
		{ name: 'Ctrl+Shift+Enter', p: press('Enter', 'CS'), want: false },
		{ name: 'Alt+Enter', p: press('Enter', 'A'), want: false },
		{ name: 'Super+Space', p: press(' ', 'M'), want: false },
		{ name: 'a letter', p: press('a', ''), want: false }
	];
	test.each(rows)('$name', ({ p, want }) => expect(activates(p)).toBe(want));
});
