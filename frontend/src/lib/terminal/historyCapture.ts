// The captured history of a pane: its output with terminal queries removed, bounded in size.
// Appending joins pieces lazily, so a flood of output costs one trim per few hundred kilobytes
// rather than one copy of the whole history per piece.
import { HISTORY_LIMIT, queryFilter, trimHistory } from './outputFilters';

const SLACK = 256 * 1024;

export class HistoryCapture {
	#pieces: string[] = [];
	#length = 0;

	append(text: string): void {
		const clean = queryFilter(text);
		if (!clean) return;
		this.#pieces.push(clean);
		this.#length += clean.length;
		if (this.#length > HISTORY_LIMIT + SLACK) this.#settle();
	}

	/** The history, at most `HISTORY_LIMIT` characters. */
	get text(): string {
		this.#settle();
		return this.#pieces[0] ?? '';
	}

	set text(value: string) {
		this.#pieces = value ? [trimHistory(value)] : [];
		this.#length = this.#pieces[0]?.length ?? 0;
	}

	#settle(): void {
		if (this.#pieces.length <= 1 && this.#length <= HISTORY_LIMIT) return;
		const joined = trimHistory(this.#pieces.join(''));
		this.#pieces = joined ? [joined] : [];
		this.#length = joined.length;
	}
}
