// A pane's history for the stored session: the emulator's buffer read as text (at once, or in
// slices while output keeps coming), remembered until the buffer changes, and stored history
// written back as plain text.
import { Terminal, type IMarker } from '@xterm/xterm';
import { bufferText, bufferTextSliced, type Pause } from './bufferText';
import type { OutputCapture } from './outputCapture';
import { HISTORY_LIMIT, RESET_TAIL, cleanForReplay, hasReplayControls, toCrLf } from './outputFilters';

// A saved history keeps at most its last HISTORY_LIMIT bytes, which lie within its last
// HISTORY_LIMIT characters: a read that cannot pause (a terminal printing all the while) reads
// only those rows instead of the whole scroll-back, which would hold the page at once.
const SAVED_TAIL = HISTORY_LIMIT;

export interface HistorySource {
	/** The pane's emulator, null before it opens and once it is gone. */
	term(): Terminal | null;
	/** The output as it came, for a pane without an emulator. */
	capture: OutputCapture;
	/** Holds output until the emulator has parsed what it was given; the answer lets it go. */
	settle(): Promise<() => void>;
	agent(): string | null;
}

export class StoredHistory {
	// The buffer's text is read again only after the emulator parsed or reflowed something: a
	// session save asks every terminal, and most have not changed since the last one.
	#changes = 0;
	#read: { at: number; text: string } | null = null;
	#restoredEnd: IMarker | undefined;
	#restoring = false;
	readonly #src: HistorySource;

	constructor(src: HistorySource) {
		this.#src = src;
	}

	/** True while stored history is being written back: keys typed meanwhile are dropped. */
	get restoring(): boolean {
		return this.#restoring;
	}

	/** The emulator parsed or reflowed something. */
	changed(): void {
		this.#changes++;
	}

	get(): string {
		const term = this.#src.term();
		if (!term) return this.#src.capture.text;
		if (this.#read?.at !== this.#changes) this.#read = { at: this.#changes, text: bufferText(term.buffer.active) };
		return this.#read.text;
	}

	async read(pause: Pause): Promise<string> {
		if (!this.#src.term()) return this.#src.capture.text;
		if (this.#read?.at === this.#changes) return this.#read.text;
		const read = await bufferTextSliced(this.#buffer, () => this.#changes, pause, { settle: this.#src.settle, tail: SAVED_TAIL });
		if (!read) return this.#src.capture.text;
		if (read.whole) this.#read = { at: read.at, text: read.text };
		return read.text;
	}

	async readAfterRestore(pause: Pause): Promise<string | null> {
		const end = this.#restoredEnd;
		if (!this.#src.term() || !end || end.isDisposed || end.line < 0) return null;
		const read = await bufferTextSliced(this.#buffer, () => this.#changes, pause, {
			from: () => end.line,
			settle: this.#src.settle,
			tail: SAVED_TAIL
		});
		return read && !end.isDisposed ? read.text : null;
	}

	async restore(text: string): Promise<void> {
		if (!this.#src.term() || !text) return;
		const plain = hasReplayControls(text) ? await this.#plainRendering(text) : text;
		const t = this.#src.term();
		if (!plain || !t) return;
		this.#restoring = true;
		this.#src.capture.text = plain;
		// Whole and not drawn meanwhile: written in pieces, each piece laid out and painted rows
		// that the next one scrolled away, and that took most of the time.
		const drawn = t.element?.style;
		if (drawn) drawn.display = 'none';
		await new Promise<void>((parsed) => t.write(toCrLf(plain) + '\r\n', parsed));
		this.#restoredEnd = t.registerMarker(0);
		if (drawn) drawn.display = '';
		setTimeout(() => (this.#restoring = false), 50);
	}

	readonly #buffer = () => this.#src.term()?.buffer.active ?? null;

	/** The stored text as plain text, replayed in an off-screen terminal of this pane's size. */
	#plainRendering(text: string): Promise<string> {
		const term = this.#src.term();
		const off = new Terminal({ cols: Math.max(20, term?.cols ?? 80), rows: Math.max(2, term?.rows ?? 24), scrollback: 10000 });
		return new Promise((resolve) => {
			off.write(cleanForReplay(text, this.#src.agent()) + RESET_TAIL, () => {
				const plain = bufferText(off.buffer.active);
				off.dispose();
				resolve(plain);
			});
		});
	}
}
