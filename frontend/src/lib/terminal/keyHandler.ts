// A pane's own keys: the emulator's key handler that sends editing keys, copies and pastes through
// the desktop's clipboard and lets application shortcuts through, and the guard that keeps the web
// view's own paste event after Ctrl+Shift+V from inserting the text twice.
import type { Terminal } from '@xterm/xterm';
import { invoke } from '../ipc/invoke';
import { reportError } from '../log/log';
import { isScrollKey, type FollowRule } from './followRule';
import { paneKeyAction, sanitizeTyped } from './inputRules';

export const PASTE_GUARD_MS = 600;

/** Installs the key handler and the paste guard; the returned function removes them. */
export function handlePaneKeys(t: Terminal, host: HTMLElement, opts: { follow: FollowRule; write: (data: string) => void }): () => void {
	let pastedAt = 0;
	let installed = true;
	t.attachCustomKeyEventHandler((e) => {
		if (e.type === 'keydown' && isScrollKey(e)) opts.follow.intent();
		const action = paneKeyAction(e, t.hasSelection());
		switch (action.kind) {
			case 'terminal':
				return true;
			case 'shortcut':
				// Not handled here: the key goes on to the page's shortcut handler.
				return false;
			case 'send':
				opts.write(action.data);
				break;
			case 'copy':
				invoke('clipboard_copy', { text: t.getSelection() }).catch((err) => reportError('clipboard copy', err));
				break;
			case 'paste':
				pastedAt = Date.now();
				invoke<string>('clipboard_read')
					.then((text) => {
						const clean = text ? sanitizeTyped(text) : '';
						// A text read after the pane is gone has no terminal to go to.
						if (clean && installed) t.paste(clean);
					})
					.catch((err) => reportError('clipboard read', err));
				break;
		}
		e.preventDefault();
		e.stopPropagation();
		return false;
	});
	// The page's own Ctrl+Shift+V is followed by the web view's paste event: insert once.
	const onPaste = (e: Event) => {
		if (Date.now() - pastedAt > PASTE_GUARD_MS) return;
		e.preventDefault();
		e.stopPropagation();
	};
	host.addEventListener('paste', onPaste, true);
	return () => {
		installed = false;
		host.removeEventListener('paste', onPaste, true);
	};
}
