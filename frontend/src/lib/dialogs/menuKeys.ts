// The keys of an open menu: arrows, Home and End move between its items (wrapping at the ends),
// and Tab does too, so the keyboard never leaves a menu that is still open for the page behind
// it. Enter and Space belong to the focused item's button; Escape closes the menu elsewhere.
import { pressedKey } from '../keys/shortcuts';

export interface MenuKey {
	key: string;
	code?: string;
	shiftKey: boolean;
	ctrlKey: boolean;
	altKey: boolean;
	metaKey: boolean;
}

/**
 * The index of the item that takes the focus after `e`, with the focus now on item `at` (-1 when
 * it is on none of the `count` items); null when the key is not the menu's.
 */
export function menuKeyTarget(e: MenuKey, at: number, count: number): number | null {
	if (count === 0 || e.ctrlKey || e.altKey || e.metaKey) return null;
	const next = at < 0 ? 0 : (at + 1) % count;
	const previous = at < 0 ? count - 1 : (at - 1 + count) % count;
	switch (pressedKey(e)) {
		case 'ArrowDown':
			return next;
		case 'ArrowUp':
			return previous;
		case 'Home':
			return 0;
		case 'End':
			return count - 1;
		case 'Tab':
			return e.shiftKey ? previous : next;
	}
	return null;
}

/** The item a menu focuses when it opens: the current one, else the first. */
export function menuStartIndex(ids: string[], selectedId: string | null): number {
	const at = selectedId === null ? -1 : ids.indexOf(selectedId);
	return at < 0 ? 0 : at;
}
