// Keyboard handling shared by the dialogs: while a dialog is open its keys are taken on the
// window in the capturing phase, so the page's own shortcuts never see them.

/** Calls `handler` for key presses on the window while `isOpen()`; the handler says whether it took the key. */
export function dialogKeys(isOpen: () => boolean, handler: (e: KeyboardEvent) => boolean): () => void {
	const onKey = (e: KeyboardEvent) => {
		if (!isOpen() || !handler(e)) return;
		e.preventDefault();
		e.stopPropagation();
	};
	window.addEventListener('keydown', onKey, true);
	return () => window.removeEventListener('keydown', onKey, true);
}

/** Calls `onEscape` for Escape while `isOpen()`; the key goes no further. */
export function escapeKey(isOpen: () => boolean, onEscape: () => void): () => void {
	return dialogKeys(isOpen, (e) => {
		if (e.key !== 'Escape') return false;
		onEscape();
		return true;
	});
}

/** Svelte action: focus the element once it is shown, when `on` holds. */
export function autofocus(node: HTMLElement, on = true): void {
	if (on) queueMicrotask(() => node.focus());
}
