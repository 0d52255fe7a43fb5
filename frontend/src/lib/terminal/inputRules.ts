// What a key press in a terminal stands for and what text typed for the user becomes, decided
// apart from the emulator (the pane's key handler, `keyHandler.ts`, acts on it). On Linux the
// page's ⌘ is Ctrl; inside a terminal plain Ctrl+letter is the shell's, so copy and paste are
// Ctrl+Shift+C and Ctrl+Shift+V, and application shortcuts are let through to the page.
import { decideShortcut, type KeyPress } from '../keys/shortcuts';

export type PaneKeyAction =
	| { kind: 'send'; data: string }
	| { kind: 'copy' }
	| { kind: 'paste' }
	/** An application shortcut: the terminal leaves the key to the page's handler. */
	| { kind: 'shortcut' }
	| { kind: 'terminal' };

const TERMINAL: PaneKeyAction = { kind: 'terminal' };

/** The action of a key press in a terminal; key-up and other events always go to the terminal. */
export function paneKeyAction(press: KeyPress & { type: string }, hasSelection: boolean): PaneKeyAction {
	if (press.type !== 'keydown') return TERMINAL;
	const { ctrlKey: ctrl, altKey: alt, metaKey: meta, shiftKey: shift } = press;
	const cmd = ctrl && !alt && !meta;
	const option = alt && !ctrl && !meta;
	if (cmd && !shift) {
		if (press.key === 'Backspace') return { kind: 'send', data: '\x15' };
		if (press.key === 'ArrowLeft') return { kind: 'send', data: '\x01' };
		if (press.key === 'ArrowRight') return { kind: 'send', data: '\x05' };
	}
	if (cmd && shift) {
		const code = press.code ?? '';
		const letter = press.key.toLowerCase();
		if (letter === 'c' || code === 'KeyC') return hasSelection ? { kind: 'copy' } : TERMINAL;
		if (letter === 'v' || code === 'KeyV') return { kind: 'paste' };
	}
	if (option && !shift) {
		if (press.key === 'Backspace') return { kind: 'send', data: '\x17' };
		if (press.key === 'ArrowLeft') return { kind: 'send', data: '\x1bb' };
		if (press.key === 'ArrowRight') return { kind: 'send', data: '\x1bf' };
	}
	return decideShortcut(press, { place: 'terminal' }) ? { kind: 'shortcut' } : TERMINAL;
}

/**
 * Text the page pastes or types into a terminal for the user, made safe: line ends become line
 * feeds, and ESC and every other C0 control but tab and line feed are removed, so pasted text can
 * neither end a bracketed paste early nor send control keys.
 */
export function sanitizeTyped(text: string): string {
	// eslint-disable-next-line no-control-regex
	return text.replace(/\r\n?/g, '\n').replace(/[\x00-\x08\x0b-\x1f]/g, '');
}

export const PASTE_START = '\x1b[200~';
export const PASTE_END = '\x1b[201~';

/** The text written for a chat message, or null when nothing is to be sent; Enter follows later. */
export function messageText(text: string): string | null {
	const clean = sanitizeTyped(text);
	if (!clean) return null;
	return clean.includes('\n') ? `${PASTE_START}${clean}${PASTE_END}` : clean;
}

/** A command typed at the prompt: line feeds become carriage returns, and Enter ends it. */
export function commandText(command: string): string {
	return `${command.replace(/\n/g, '\r')}\r`;
}

/** The line that sources a staged script: a dot, a blank and the quoted path. */
export function sourceLine(path: string): string {
	return `. '${path.replaceAll("'", "'\\''")}'`;
}
