// Reading text out of a terminal buffer: the whole buffer as plain text (for the stored history,
// at once or in slices), the rows of the live screen, and the last non-empty rows above the
// cursor. Written against the few members of the emulator's buffer it needs, so it tests
// without one.

export interface BufferLineLike {
	readonly isWrapped: boolean;
	translateToString(trimRight?: boolean): string;
}

export interface BufferLike {
	readonly length: number;
	/** The first row of the live screen. */
	readonly baseY: number;
	readonly cursorY: number;
	getLine(y: number): BufferLineLike | undefined;
}

function rowText(line: BufferLineLike | undefined): string {
	return line ? line.translateToString(true).replace(/\s+$/, '') : '';
}

/** Rows joined into lines, top to bottom: a wrapped row continues the line before it. */
class Lines {
	readonly #lines: string[] = [];

	add(text: string, wrapped: boolean): void {
		if (wrapped && this.#lines.length > 0) this.#lines[this.#lines.length - 1] += text;
		else this.#lines.push(text);
	}

	/** The lines joined, empty lines at the end dropped. */
	text(): string {
		const lines = this.#lines;
		while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
		return lines.join('\n');
	}
}

const textOf = (line: BufferLineLike | undefined): string => rowText(line).replaceAll('\0', '');

/** Scroll-back and screen, top to bottom; wrapped rows joined into their line, empty lines at the end dropped. */
export function bufferText(buffer: BufferLike): string {
	const steps = textSteps(buffer, Infinity);
	let step = steps.next();
	while (!step.done) step = steps.next();
	return step.value;
}

/** `bufferText`, stopping after every `rows` rows. */
function* textSteps(buffer: BufferLike, rows: number, from = 0): Generator<void, string> {
	const lines = new Lines();
	for (let y = from; y < buffer.length; y++) {
		if (y > from && (y - from) % rows === 0) yield;
		const line = buffer.getLine(y);
		lines.add(textOf(line), line?.isWrapped ?? false);
	}
	return lines.text();
}

/**
 * The text of the last rows from row `from` on that hold `chars` characters or more, starting at
 * the first row of a line; of all of them when they hold fewer (`whole`). Read bottom up, so its
 * cost follows `chars`, not the length of the scroll-back.
 */
export function bufferTail(buffer: BufferLike, chars: number, from = 0): { text: string; whole: boolean } {
	const texts: string[] = [];
	const wrapped: boolean[] = [];
	let count = 0;
	let y = buffer.length - 1;
	for (; y >= from; y--) {
		const line = buffer.getLine(y);
		const text = textOf(line);
		texts.push(text);
		wrapped.push(line?.isWrapped ?? false);
		count += text.length;
		if (count >= chars && !wrapped[wrapped.length - 1]) break;
	}
	const lines = new Lines();
	for (let i = texts.length - 1; i >= 0; i--) lines.add(texts[i], wrapped[i]);
	return { text: lines.text(), whole: y <= from };
}

/** Lets the page run between slices of a long read: a promise to wait for, or null while the slice has time left. */
export type Pause = () => Promise<void> | null;

/** How often a read starts again because the buffer changed under it before it reads straight through. */
const SLICED_TRIES = 2;

export interface SlicedRead {
	text: string;
	/** `changes()` as it was read. */
	at: number;
	/** False when only the last rows were read (`tail`). */
	whole: boolean;
}

export interface SliceOptions {
	/** Rows read between two pauses. */
	rows?: number;
	/** The first row to read. */
	from?: () => number;
	/**
	 * Called once the buffer changed under a sliced read: stops the changes (the pane holds its
	 * output back until the emulator has parsed what it had) and answers the function that lets
	 * them go on, called once the read is done.
	 */
	settle?: () => Promise<() => void>;
	/**
	 * What the last try reads, which cannot pause: the last rows holding this many characters.
	 * That try comes when the buffer changed under every sliced one, and at a flood's rate the
	 * whole scroll-back is replaced in less time than it takes to read it, so the read is one
	 * span of the page's time; this bounds the span by what the reader keeps of the text.
	 */
	tail?: number;
}

/**
 * `bufferText` read `rows` rows at a time, with `pause` between slices, so a long buffer never
 * holds the page. A buffer that changed meanwhile (`changes()` moved on) is read again from the
 * start, after `settle`; the last try reads without pausing (only its `tail`), so a terminal
 * that never stops changing is still read. Answers the text with the `changes()` it was read at,
 * or null once there is no buffer.
 */
export async function bufferTextSliced(
	current: () => BufferLike | null,
	changes: () => number,
	pause: Pause,
	{ rows = 256, from = () => 0, settle, tail = Infinity }: SliceOptions = {}
): Promise<SlicedRead | null> {
	let release: (() => void) | null = null;
	try {
		for (let attempt = 0; ; attempt++) {
			if (attempt === 1 && settle) release = await settle();
			const buffer = current();
			if (!buffer) return null;
			const at = changes();
			if (attempt >= SLICED_TRIES) return { ...bufferTail(buffer, tail, from()), at };
			const steps = textSteps(buffer, rows, from());
			let step = steps.next();
			while (!step.done) {
				const wait = pause();
				if (wait) {
					await wait;
					if (changes() !== at) break;
				}
				step = steps.next();
			}
			if (step.done) return { text: step.value, at, whole: true };
		}
	} finally {
		release?.();
	}
}

/** The rows of the live screen, empty rows at the start and at the end dropped. */
export function screenLines(buffer: BufferLike, rows: number): string[] {
	const out: string[] = [];
	for (let y = buffer.baseY; y < buffer.baseY + rows; y++) out.push(rowText(buffer.getLine(y)));
	let start = 0;
	while (start < out.length && out[start] === '') start++;
	let end = out.length;
	while (end > start && out[end - 1] === '') end--;
	return out.slice(start, end);
}

/** Up to `n` non-empty rows from the cursor's row upwards, looking at most 80 rows back; top to bottom. */
export function tailLines(buffer: BufferLike, n: number): string[] {
	const out: string[] = [];
	const from = buffer.baseY + buffer.cursorY;
	for (let y = from; y >= 0 && y > from - 80 && out.length < n; y--) {
		const text = rowText(buffer.getLine(y));
		if (text) out.push(text);
	}
	return out.reverse();
}
