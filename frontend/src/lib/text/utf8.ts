// Text measures shared by the panes that store or compare text by its UTF-8 size.

/**
 * The length of `text` in UTF-8 as `TextEncoder` writes it (a lone surrogate as U+FFFD, three
 * bytes), counted without encoding: a save measures every history and draft, most of them
 * hundreds of kilobytes, and a restore compares each file with its stored draft's length: each
 * encoding only to be measured was as much again to collect.
 */
export function utf8Length(text: string): number {
	let bytes = text.length;
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (c < 0x80) continue;
		if (c < 0x800) bytes += 1;
		else if (c >= 0xd800 && c <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
			// A pair: two units, four bytes.
			bytes += 2;
			i++;
		} else bytes += 2;
	}
	return bytes;
}

/**
 * What `text` takes as a quoted JSON string in UTF-8, as `JSON.stringify` writes it (and the
 * back end's writer, which escapes the same), counted without encoding: a save keeps its stored
 * text within the payload limit by the size of each history and draft.
 */
export function jsonStringBytes(text: string): number {
	let bytes = 2;
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (c < 0x20) bytes += c === 8 || c === 9 || c === 10 || c === 12 || c === 13 ? 2 : 6;
		else if (c === 0x22 || c === 0x5c) bytes += 2;
		else if (c < 0x80) bytes += 1;
		else if (c < 0x800) bytes += 2;
		else if (c >= 0xd800 && c <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
			bytes += 4;
			i++;
		} else if (c >= 0xd800 && c <= 0xdfff) bytes += 6;
		else bytes += 3;
	}
	return bytes;
}
