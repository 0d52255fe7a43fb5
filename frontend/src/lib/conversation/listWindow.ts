// Windowing for long conversations: rows have measured heights (an estimate until measured), and
// only the rows near the viewport are rendered; spacers stand in for the rest.

export const ESTIMATED_ROW_PX = 72;
export const OVERSCAN_PX = 600;

export type ListWindow = { start: number; end: number; top: number; bottom: number; total: number };

export class RowHeights {
	#heights = new Map<string, number>();

	/** Records a measured height; answers how much the row grew (negative when it shrank). */
	set(key: string, height: number): number {
		const before = this.get(key);
		this.#heights.set(key, height);
		return height - before;
	}
	get(key: string): number {
		return this.#heights.get(key) ?? ESTIMATED_ROW_PX;
	}
	/** Forgets rows that no longer exist, so a long-lived view does not keep every key. */
	keep(keys: readonly string[]): void {
		if (this.#heights.size <= keys.length * 2) return;
		const live = new Set(keys);
		for (const key of this.#heights.keys()) if (!live.has(key)) this.#heights.delete(key);
	}
}

/** The rows [start, end) to render for a scroll position, and the spacer heights around them. */
export function listWindow(
	keys: readonly string[],
	heightOf: (key: string) => number,
	scrollTop: number,
	viewport: number,
	overscan = OVERSCAN_PX
): ListWindow {
	const from = scrollTop - overscan;
	const to = scrollTop + viewport + overscan;
	let y = 0;
	let start = keys.length;
	let end = keys.length;
	let top = 0;
	let inside = 0;
	for (let i = 0; i < keys.length; i++) {
		const h = heightOf(keys[i]);
		if (start === keys.length && y + h > from) {
			start = i;
			top = y;
		}
		if (start !== keys.length && y >= to) {
			end = i;
			break;
		}
		if (start !== keys.length) inside += h;
		y += h;
	}
	let total = y;
	for (let i = end; i < keys.length; i++) total += heightOf(keys[i]);
	if (start === keys.length) top = total;
	return { start, end, top, bottom: total - top - inside, total };
}

/** The offset of a row's top edge. */
export function rowOffset(keys: readonly string[], heightOf: (key: string) => number, index: number): number {
	let y = 0;
	for (let i = 0; i < index && i < keys.length; i++) y += heightOf(keys[i]);
	return y;
}
