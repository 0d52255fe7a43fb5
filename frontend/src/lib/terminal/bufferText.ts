// Reading text out of a terminal buffer: the whole buffer as plain text (for the stored history),
// the rows of the live screen, and the last non-empty rows above the cursor. Written against the
// few members of the emulator's buffer it needs, so it tests without one.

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
	const lines: string[] = [];
	for (let y = 0; y < buffer.length; y++) {
		const line = buffer.getLine(y);
		const text = rowText(line).replaceAll('\0', '');
		if (line?.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
		else lines.push(text);
	}
	while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
	return lines.join('\n');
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
