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

/** Scroll-back and screen, top to bottom; wrapped rows joined into their line, empty lines at the end dropped. */
export function bufferText(buffer: BufferLike): string {
	const steps = textSteps(buffer, Infinity);
	let step = steps.next();
	while (!step.done) step = steps.next();
	return step.value;
}

/** `bufferText`, stopping after every `rows` rows. */
function* textSteps(buffer: BufferLike, rows: number, from = 0): Generator<void, string> {
	const lines: string[] = [];
	for (let y = from; y < buffer.length; y++) {
		if (y > from && (y - from) % rows === 0) yield;
		const line = buffer.getLine(y);
		const text = rowText(line).replaceAll('\0', '');
		if (line?.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
		else lines.push(text);
	}
	while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
	return lines.join('\n');
}

/** Lets the page run between slices of a long read: a promise to wait for, or null while the slice has time left. */
export type Pause = () => Promise<void> | null;

/** How often a read starts again because the buffer changed under it before it reads straight through. */
const SLICED_TRIES = 2;

/**
 * `bufferText` read `rows` rows at a time, with `pause` between slices, so a long buffer never
 * holds the page. A buffer that changed meanwhile (`changes()` moved on) is read again from the
 * start; the last try reads without pausing, so a terminal that never stops printing is still
 * read. Answers the text with the `changes()` it was read at, or null once there is no buffer.
 */
export async function bufferTextSliced(
	current: () => BufferLike | null,
	changes: () => number,
	pause: Pause,
	rows = 256,
	from: () => number = () => 0
): Promise<{ text: string; at: number } | null> {
	for (let attempt = 0; ; attempt++) {
		const buffer = current();
		if (!buffer) return null;
		const at = changes();
		const steps = textSteps(buffer, rows, from());
		let step = steps.next();
		while (!step.done) {
			const wait = attempt < SLICED_TRIES ? pause() : null;
			if (wait) {
				await wait;
				if (changes() !== at) break;
			}
			step = steps.next();
		}
		if (step.done) return { text: step.value, at };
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
