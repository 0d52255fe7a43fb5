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

/** How much of a restored history the emulator is handed at a time (UTF-16 units). */
export const RESTORE_PIECE = 64 * 1024;

/** Resolves in a task of its own, after what the page queued meanwhile (input, timers, a frame). */
function nextTask(): Promise<void> {
	return new Promise((resolve) => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			channel.port1.close();
			resolve();
		};
		channel.port2.postMessage(null);
	});
}

/**
 * Writes `text` in pieces of about `RESTORE_PIECE`, each cut after a line feed where one is near,
 * the next handed over only in a task after the one before was parsed: a history handed whole
 * was parsed in one turn that held the page (dozens of such turns after a restore), and
 * pieces handed at once were parsed in turns of the emulator's own budget, most of a frame.
 * (A timer would not do between them: after a few nested ones each waits 4 ms.) Stops once
 * `alive` says the emulator is gone; settles once all of it is parsed, or then.
 */
export function writeInPieces(t: Pick<Terminal, 'write'>, text: string, alive: () => boolean = () => true): Promise<void> {
	return new Promise((parsed) => {
		let from = 0;
		const next = () => {
			if (!alive()) return parsed();
			if (text.length - from <= RESTORE_PIECE) return t.write(text.slice(from), parsed);
			const end = from + RESTORE_PIECE;
			const cut = text.lastIndexOf('\n', end - 1);
			const to = cut > from + RESTORE_PIECE / 2 ? cut + 1 : end;
			const piece = text.slice(from, to);
			from = to;
			t.write(piece, () => void nextTask().then(next));
		};
		next();
	});
}

export interface HistorySource {
	/** The pane's emulator, null before it opens and once it is gone. */
	term(): Terminal | null;
	/** The output as it came, for a pane without an emulator. */
	capture: OutputCapture;
	/** Holds output until the emulator has parsed what it was given; the answer lets it go. */
	settle(): Promise<() => void>;
	agent(): string | null;
	/**
	 * Whether the pane is on screen: its history is written whole, the quickest way, as the person
	 * waits for it; one out of view is written in pieces that leave the page free between them.
	 */
	shown(): boolean;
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
		// Not drawn meanwhile: each piece would be laid out and painted in rows that the next one
		// scrolled away, and that took most of the time.
		const drawn = t.element?.style;
		if (drawn) drawn.display = 'none';
		await this.#write(t, toCrLf(plain) + '\r\n', () => this.#src.term() === t);
		if (this.#src.term() === t) this.#restoredEnd = t.registerMarker(0);
		if (drawn) drawn.display = '';
		setTimeout(() => (this.#restoring = false), 50);
	}

	readonly #buffer = () => this.#src.term()?.buffer.active ?? null;

	/** Writes `text` to `t` whole while the pane is shown, else in pieces (see `writeInPieces`). */
	#write(t: Pick<Terminal, 'write'>, text: string, alive?: () => boolean): Promise<void> {
		if (this.#src.shown()) return new Promise<void>((parsed) => t.write(text, parsed));
		return writeInPieces(t, text, alive);
	}

	/** The stored text as plain text, replayed in an off-screen terminal of this pane's size. */
	#plainRendering(text: string): Promise<string> {
		const term = this.#src.term();
		const off = new Terminal({ cols: Math.max(20, term?.cols ?? 80), rows: Math.max(2, term?.rows ?? 24), scrollback: 10000 });
		return this.#write(off, cleanForReplay(text, this.#src.agent()) + RESET_TAIL).then(() => {
			const plain = bufferText(off.buffer.active);
			off.dispose();
			return plain;
		});
	}
}
