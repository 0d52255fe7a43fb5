// A document's text read out by the parts of its tree (CodeMirror's `Text`), each stretch keyed
// by its part: an edit makes new parts only along its way down the tree and the next version
// shares all the others, so a reader that keeps what it made of each key makes again only the
// few parts an edit touched.
import type { Text } from '@codemirror/state';
import { eachStretch, plainStretch, toDisk, type Stretch } from './documentText';

/** A document's part longer than this is read by its children. */
export const PART_LENGTH = 64 * 1024;

// The keys of parts read with "\r\n" line ends: a part itself is the key of its "\n" text.
const crlfKeys = new WeakMap<Text, object>();

function keyOf(part: Text, crlf: boolean): object {
	if (!crlf) return part;
	let key = crlfKeys.get(part);
	if (!key) crlfKeys.set(part, (key = {}));
	return key;
}

/** A part of a document as a stretch: its text made only when asked for, and once. */
function partStretch(part: Text, crlf: boolean): Stretch {
	let text: string | null = null;
	return {
		get text() {
			return (text ??= toDisk(part.toString(), crlf));
		},
		length: crlf ? part.length + part.lines - 1 : part.length,
		key: keyOf(part, crlf)
	};
}

/**
 * Hands `each` the text of `doc` (with `crlf`, its "\n" as "\r\n") as the parts of its tree of
 * at most `size` units, the line end between two parts a stretch of its own, with `pause()`
 * after each. Parts hold whole lines, so none ends inside a pair; a leaf of the tree (a few
 * dozen lines) longer than `size` is cut, and its stretches have no key.
 */
export async function eachPart(
	doc: Text,
	crlf: boolean,
	size: number,
	pause: () => Promise<void> | null,
	each: (stretch: Stretch) => void
): Promise<void> {
	const end = plainStretch(crlf ? '\r\n' : '\n');
	let first = true;
	const visit = async (part: Text): Promise<void> => {
		const children = part.length > size ? part.children : null;
		if (children) {
			for (const child of children) await visit(child);
			return;
		}
		if (!first) each(end);
		first = false;
		if (part.length <= size) each(partStretch(part, crlf));
		else await eachStretch(part.length, (from, to) => toDisk(part.sliceString(from, to), crlf), pause, each, size);
		await pause();
	};
	await visit(doc);
}
