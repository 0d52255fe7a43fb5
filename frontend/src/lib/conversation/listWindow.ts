// Windowing for long conversations: rows have measured heights (an estimate until measured), and
// only the rows near the viewport are rendered; spacers stand in for the rest.

export const ESTIMATED_ROW_PX = 72;
export const OVERSCAN_PX = 600;

export type ListWindow = { start: number; end: number; top: number; bottom: number; total: number };

export class RowHeights {
	#heights = new Map<string, number>();
	#guess: (key: string) => number;

	/** `guess` answers the height of a row not measured yet. */
	constructor(guess: (key: string) => number = () => ESTIMATED_ROW_PX) {
		this.#guess = guess;
	}

	/** Records a measured height; answers how much the row grew (negative when it shrank). */
	set(key: string, height: number): number {
		const before = this.get(key);
		this.#heights.set(key, height);
		return height - before;
	}
	/** The row's measured height, undefined when it was never drawn. */
	measured(key: string): number | undefined {
		return this.#heights.get(key);
	}
	get(key: string): number {
		return this.#heights.get(key) ?? this.#guess(key);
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
	const sizes = keys.map(heightOf);
	let total = 0;
	for (const h of sizes) total += h;
	// A position past the end (asked for "the bottom", or left from a longer list) shows the end.
	const at = Math.max(0, Math.min(scrollTop, total - viewport));
	const from = at - overscan;
	const to = at + viewport + overscan;
	let y = 0;
	let start = -1;
	let end = keys.length;
	let top = 0;
	let inside = 0;
	for (let i = 0; i < sizes.length; i++) {
		if (start < 0 && y + sizes[i] > from) {
			start = i;
			top = y;
		}
		if (start >= 0) {
			if (y >= to) {
				end = i;
				break;
			}
			inside += sizes[i];
		}
		y += sizes[i];
	}
	if (start < 0) return { start: keys.length, end: keys.length, top: total, bottom: 0, total };
	return { start, end, top, bottom: total - top - inside, total };
}

/** The offset of a row's top edge. */
export function rowOffset(keys: readonly string[], heightOf: (key: string) => number, index: number): number {
	let y = 0;
	for (let i = 0; i < index && i < keys.length; i++) y += heightOf(keys[i]);
	return y;
}
