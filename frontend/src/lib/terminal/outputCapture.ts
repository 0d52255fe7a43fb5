// A pane's output as it came, terminal queries removed and bounded in size: its history while it
// has no emulator to read one from.
// Appending keeps the pieces as they came and drops whole ones from the front once the rest still
// holds the limit, so a flood costs no copy at all: joining every few hundred kilobytes copied
// twice the flood's size in strings that the page's collector then had to catch up with. The
// pieces are joined when the history is read (a session save), and when many small ones gathered.
import { HISTORY_LIMIT, queryFilter, trimHistory } from './outputFilters';

const MAX_PIECES = 512;

export class OutputCapture {
	#pieces: string[] = [];
	#first = 0;
	#length = 0;

	append(text: string): void {
		const clean = queryFilter(text);
		if (!clean) return;
		this.#pieces.push(clean);
		this.#length += clean.length;
		// A piece that ends before the last `HISTORY_LIMIT` characters is never part of the history.
		while (this.#pieces.length - this.#first > 1 && this.#length - this.#pieces[this.#first].length >= HISTORY_LIMIT) {
			this.#length -= this.#pieces[this.#first].length;
			this.#pieces[this.#first++] = '';
		}
		if (this.#pieces.length - this.#first > MAX_PIECES) this.#settle();
		else if (this.#first > MAX_PIECES) {
			this.#pieces = this.#pieces.slice(this.#first);
			this.#first = 0;
		}
	}

	/** The history, at most `HISTORY_LIMIT` characters. */
	get text(): string {
		this.#settle();
		return this.#pieces[0] ?? '';
	}

	set text(value: string) {
		this.#pieces = value ? [trimHistory(value)] : [];
		this.#first = 0;
		this.#length = this.#pieces[0]?.length ?? 0;
	}

	#settle(): void {
		if (this.#pieces.length - this.#first <= 1 && this.#length <= HISTORY_LIMIT) {
			if (this.#first > 0) this.#pieces = this.#pieces.slice(this.#first);
			this.#first = 0;
			return;
		}
		const joined = trimHistory(this.#pieces.slice(this.#first).join(''));
		this.#pieces = joined ? [joined] : [];
		this.#first = 0;
		this.#length = joined.length;
	}
}
