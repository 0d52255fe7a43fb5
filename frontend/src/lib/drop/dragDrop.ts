// The shell's drag events of files from the desktop: while a drag is over the window the place
// under the pointer is highlighted; a drop runs the drop handler there.
import { reportError } from '../log/log';
import type { Drop } from './drop.svelte';
import { dropHandler, type DropDeps } from './dropHandler';
import { dropTargetDir, pagePosition, placesAt } from './dropPlaces';

export const DROP_EVENT = 'kivo://file-drop';

export interface DropEvent {
	phase: 'enter' | 'over' | 'drop' | 'leave';
	paths: string[];
	x: number;
	y: number;
}

export function parseDropEvent(payload: unknown): DropEvent | null {
	const p = payload as Partial<DropEvent> | null;
	if (!p || !['enter', 'over', 'drop', 'leave'].includes(p.phase as string)) return null;
	const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string' && x.startsWith('/')) : [];
	return { phase: p.phase!, paths, x: Number(p.x) || 0, y: Number(p.y) || 0 };
}

/** Subscribes to the shell's drag events; the returned function stops. */
export function installDragDrop(
	drop: Drop,
	deps: DropDeps,
	listen: (event: string, callback: (payload: unknown) => void) => () => void
): () => void {
	return listen(DROP_EVENT, (payload) => {
		const e = parseDropEvent(payload);
		if (!e) return;
		if (e.phase === 'enter' || e.phase === 'leave') return drop.clear();
		const { x, y } = pagePosition(e.x, e.y, window);
		const el = document.elementFromPoint(x, y);
		const places = placesAt(el);
		const dir = dropTargetDir(el, deps.activeRoot());
		if (e.phase === 'over') return drop.over(places, dir);
		drop.clear();
		dropHandler(e.paths, places, dir, deps).catch((error) => reportError('drop', error));
	});
}
