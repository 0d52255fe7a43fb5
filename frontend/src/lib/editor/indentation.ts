// Which indent unit a document uses, guessed from its first 400 lines.

const LINES = 400;
const WIDTHS = [8, 4, 2] as const;
// A wider unit is taken only when nearly every even indent is a multiple of it: a four-space
// file holds indents of 4, 8, 12, … and a few stray ones must not make it two.
const SHARE = 0.9;

export function detectIndentUnit(text: string): string {
	let tabs = 0;
	const spaces: number[] = [];
	let at = 0;
	for (let n = 0; n < LINES && at <= text.length; n++) {
		const end = text.indexOf('\n', at);
		const line = text.slice(at, end === -1 ? text.length : end);
		at = end === -1 ? text.length + 1 : end + 1;
		if (line.startsWith('\t')) tabs++;
		else {
			const m = /^( +)\S/.exec(line);
			if (m) spaces.push(m[1].length);
		}
	}
	if (tabs > spaces.length) return '\t';
	return ' '.repeat(indentWidth(spaces));
}

/** The width among 8, 4 and 2 that the noted indents are multiples of; 2 with no indents. */
export function indentWidth(indents: readonly number[]): 2 | 4 | 8 {
	const even = indents.filter((n) => n % 2 === 0).length;
	if (even === 0) return 2;
	for (const w of WIDTHS) {
		const multiples = indents.filter((n) => n % w === 0).length;
		if (multiples >= SHARE * even) return w;
	}
	return 2;
}
