// The palette's ranking over one file list while the user types. Every character a term gains
// can only drop files from its matches (the query's letters must still appear in order), so a
// term that extends an earlier one scores only the files that one matched; and a query seen a
// moment ago answers its kept list at once, so Backspace costs no ranking at all. The answers are
// exactly those of `paletteResults` over the whole list.
import { parseQuery, rankItems, RESULT_LIMIT, type PaletteCommand, type PaletteItem, type PreparedFile } from './results';

/** How many recent terms keep their matched files (at most 4 bytes per file each). */
const KEPT_TERMS = 16;

export class Ranker {
	#files: readonly PreparedFile[];
	#commands: readonly PaletteCommand[];
	#limit: number;
	/** Lower-case file term → the ascending indices of the files it matches. */
	#matched = new Map<string, Int32Array>();
	#answers = new Map<string, PaletteItem[]>();

	constructor(files: readonly PreparedFile[], commands: readonly PaletteCommand[], limit = RESULT_LIMIT) {
		this.#files = files;
		this.#commands = commands;
		this.#limit = limit;
	}

	results(query: string): PaletteItem[] {
		const kept = this.#answers.get(query);
		if (kept) {
			// Read again: it becomes the newest.
			this.#answers.delete(query);
			this.#answers.set(query, kept);
			return kept;
		}
		const { commandsOnly, term: raw } = parseQuery(query);
		const term = raw.toLowerCase();
		let items: PaletteItem[];
		if (commandsOnly || term === '') {
			items = rankItems(term, commandsOnly ? null : this.#files, this.#commands, this.#limit, null, null);
		} else {
			const matched: number[] = [];
			items = rankItems(term, this.#files, this.#commands, this.#limit, this.#narrowest(term), matched);
			remember(this.#matched, term, Int32Array.from(matched));
		}
		remember(this.#answers, query, items);
		return items;
	}

	/** The matches of the longest kept term that the new term starts with, or null for every file. */
	#narrowest(term: string): Int32Array | null {
		let best: Int32Array | null = null;
		let length = -1;
		for (const [kept, indices] of this.#matched) {
			if (kept.length > length && term.startsWith(kept)) {
				best = indices;
				length = kept.length;
			}
		}
		return best;
	}
}

function remember<T>(map: Map<string, T>, key: string, value: T): void {
	map.delete(key);
	map.set(key, value);
	if (map.size > KEPT_TERMS) map.delete(map.keys().next().value!);
}
