// Which application shortcut a key press means. The page's key hints are written with ⌘ (shown
// by `keyHint`), and the key that ⌘ stands for is Ctrl. Inside a terminal Ctrl+letter belongs to
// the shell, so there the letter shortcuts need Ctrl+Shift, while Ctrl+Enter and Ctrl+digit still
// work with Ctrl alone.

export type Agent = 'claude' | 'codex' | 'grok';

export type Shortcut =
	| { action: 'runAgent'; agent: Agent }
	| { action: 'cycleTab'; backward: boolean }
	| { action: 'leaveNoteFocus' }
	| { action: 'activateTab'; position: number }
	| { action: 'activateLastTab' }
	| { action: 'openFolder' }
	| { action: 'save' }
	| { action: 'openPalette'; commandsOnly: boolean }
	| { action: 'closeTab' }
	| { action: 'toggleSidebar' }
	| { action: 'toggleTerminal' }
	| { action: 'newUntitled' }
	| { action: 'toggleEditor' };

/** Where the key press comes from; everything but "page" is a typing place. */
export type KeyPlace = 'page' | 'terminal' | 'editor' | 'field';

export interface KeyContext {
	place: KeyPlace;
	noteFocus?: boolean;
	paletteOpen?: boolean;
}

export interface KeyPress {
	key: string;
	code?: string;
	ctrlKey: boolean;
	altKey: boolean;
	shiftKey: boolean;
	metaKey: boolean;
}

/**
 * The key of a press. This web view names Shift+Tab (the ISO_Left_Tab key symbol) "Unidentified"
 * and keeps "Tab" only in the key's position, so Shift+Tab is told by that.
 */
export function pressedKey(press: { key: string; code?: string }): string {
	return press.key === 'Unidentified' && press.code === 'Tab' ? 'Tab' : press.key;
}

/**
 * Whether a press on a focusable card, tab, chip or bar is its own activation: Enter or Space
 * with no Ctrl, Alt or Super. With one of those held the key is an application shortcut
 * (Ctrl+Enter starts claude) and goes on to the page's handler.
 */
export function activates(press: KeyPress): boolean {
	return (press.key === 'Enter' || press.key === ' ') && !press.ctrlKey && !press.altKey && !press.metaKey;
}

const LETTERS: Record<string, Shortcut> = {
	o: { action: 'openFolder' },
	s: { action: 'save' },
	w: { action: 'closeTab' },
	b: { action: 'toggleSidebar' },
	j: { action: 'toggleTerminal' },
	n: { action: 'newUntitled' },
	e: { action: 'toggleEditor' }
};

/**
 * The letter or digit of a press, lower case. The typed character is preferred (so a layout's own
 * letters count); where it is no ASCII letter or digit (digits on a Czech layout), the key's
 * position is used.
 */
export function pressedChar(press: KeyPress): string | null {
	if (/^[A-Za-z0-9]$/.test(press.key)) return press.key.toLowerCase();
	const code = press.code ?? '';
	const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
	if (m) return (m[1] ?? m[2]).toLowerCase();
	return null;
}

/** The shortcut a key press stands for in its context, or null when the key goes to its target. */
export function decideShortcut(press: KeyPress, context: KeyContext): Shortcut | null {
	const { ctrlKey: ctrl, altKey: alt, shiftKey: shift } = press;
	// The Super key is the desktop's; no application shortcut uses it.
	if (press.metaKey) return null;
	const typing = context.place !== 'page';

	if (press.key === 'Enter') {
		if (alt && !ctrl) return typing ? null : { action: 'runAgent', agent: 'codex' };
		if (ctrl && shift && !alt) return typing ? null : { action: 'runAgent', agent: 'grok' };
		if (ctrl && !alt) return { action: 'runAgent', agent: 'claude' };
		return null;
	}
	if (pressedKey(press) === 'Tab' && ctrl && !alt) return { action: 'cycleTab', backward: shift };
	if (press.key === 'Escape' && !ctrl && !alt) {
		return context.noteFocus && !context.paletteOpen ? { action: 'leaveNoteFocus' } : null;
	}
	// Ctrl with Alt is left alone: some layouts type characters with it.
	if (!ctrl || alt) return null;

	const ch = pressedChar(press);
	if (ch === null) return null;
	if (/[1-9]/.test(ch)) {
		return ch === '9' ? { action: 'activateLastTab' } : { action: 'activateTab', position: Number(ch) };
	}
	if (ch === '0') return null;

	const inTerminal = context.place === 'terminal';
	if (inTerminal && !shift) return null;
	// In a terminal Shift only unlocks the shortcut; it does not ask for the Shift variant.
	const shifted = shift && !inTerminal;
	if (ch === 'p') return { action: 'openPalette', commandsOnly: shifted };
	if (ch === 'f') return shift ? { action: 'openPalette', commandsOnly: false } : null;
	return LETTERS[ch] ?? null;
}

interface ClosestTarget {
	closest(selector: string): unknown;
}

/** The place of an event target: inside a terminal, the code editor, a text field or the page. */
export function keyPlace(target: unknown): KeyPlace {
	if (!target || typeof (target as ClosestTarget).closest !== 'function') return 'page';
	const el = target as ClosestTarget;
	if (el.closest('.xterm')) return 'terminal';
	if (el.closest('.cm-editor')) return 'editor';
	if (el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) return 'field';
	return 'page';
}
