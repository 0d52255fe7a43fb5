// What the panes beside the editor show of the active tab (the file tree's and the context
// list's mark on its file), followed once the frame that shows the tab has been painted. Marked
// in that same frame, a row on the far side of the window had the frame paint everything between
// it and the editor along with the editor, on every tab switch. A frame later the row is painted
// alone.
import { untrack } from 'svelte';
import { afterPaint } from '../layout/afterPaint';

/** `read()` as it was when the last frame was painted; made while a component is set up. */
export function afterShown<T>(read: () => T): { readonly current: T } {
	let current = $state.raw(untrack(read));
	$effect(() => {
		const next = read();
		if (
			Object.is(
				next,
				untrack(() => current)
			)
		)
			return;
		// A newer value cancels the one still waiting for its frame.
		return afterPaint(() => (current = next));
	});
	return {
		get current() {
			return current;
		}
	};
}
