// Line ends and minimal edits of a document's text. The editor always holds "\n"; a file written
// with "\r\n" gets them back on the way out.

/** The editor's form of a file's text and whether the file uses "\r\n". */
export function fromDisk(text: string): { text: string; crlf: boolean } {
	const crlf = text.includes('\r\n');
	return { text: crlf ? text.replace(/\r\n/g, '\n') : text, crlf };
}

/** The file's form of the editor's text. */
export function toDisk(text: string, crlf: boolean): string {
	return crlf ? text.replace(/\n/g, '\r\n') : text;
}

/**
 * The line-end style after text from disk replaced the document: "\r\n" when it has one, "\n"
 * when it has only those, the earlier style when it has no line end at all.
 */
export function crlfAfterReplace(text: string, before: boolean): boolean {
	if (text.includes('\r\n')) return true;
	return text.includes('\n') ? false : before;
}

export interface TextChange {
	from: number;
	to: number;
	insert: string;
}

/** The one change that turns `old` into `next`, keeping their common prefix and suffix; null when equal. */
export function minimalChange(old: string, next: string): TextChange | null {
	if (old === next) return null;
	const limit = Math.min(old.length, next.length);
	let start = 0;
	while (start < limit && old.charCodeAt(start) === next.charCodeAt(start)) start++;
	let end = 0;
	while (end < limit - start && old.charCodeAt(old.length - 1 - end) === next.charCodeAt(next.length - 1 - end)) end++;
	return { from: start, to: old.length - end, insert: next.slice(start, next.length - end) };
}

/**
 * A stretch of a document's text as it is read out. Never ends between the two halves of a pair,
 * so each is text of its own.
 */
export interface Stretch {
	/** Its text, made when first asked for. */
	readonly text: string;
	readonly length: number;
	/**
	 * An object that stands for exactly this text: met again (in a later read, or in a later
	 * version of the document, which shares most of its parts with the one before), it comes
	 * with the same text, so what was made of the text then holds. Null when there is none.
	 */
	readonly key: object | null;
}

/** A stretch whose text is at hand. */
export function plainStretch(text: string): Stretch {
	return { text, length: text.length, key: null };
}

/**
 * Hands `each` the text from 0 to `length`, as `slice(from, to)` answers it, a stretch of about
 * `size` units at a time with `pause()` between: a large document is never copied in one task.
 */
export async function eachStretch(
	length: number,
	slice: (from: number, to: number) => string,
	pause: () => Promise<void> | null,
	each: (stretch: Stretch) => void,
	size = 256 * 1024
): Promise<void> {
	for (let at = 0; at < length;) {
		let end = Math.min(length, at + size);
		const last = slice(end - 1, end).charCodeAt(0);
		if (end < length && last >= 0xd800 && last <= 0xdbff) end++;
		each(plainStretch(slice(at, end)));
		at = end;
		await pause();
	}
}
