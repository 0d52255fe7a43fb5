// The page's fuzzy scorer, shared by the quick-open palette and the composer's file picker.
// Query characters are matched greedily, in order and ignoring case; runs of adjacent matches
// and matches at the start of a word score more, long texts a little less.

export interface FuzzyMatch {
	score: number;
	/** The positions in the text of the matched query characters. */
	positions: number[];
}

const SLASH = 47;
const isBreak = (c: number) => c === SLASH || c === 95 /* _ */ || c === 45 /* - */ || c === 46; /* . */

/** The score of `query` against `text`, or null when some query character has no match. */
export function fuzzyScore(query: string, text: string): FuzzyMatch | null {
	const positions: number[] = [];
	const score = scoreLowered(query.toLowerCase(), text.toLowerCase(), positions);
	return score === null ? null : { score, positions };
}

/**
 * `fuzzyScore` of a query and a text both already in lower case, without the positions unless
 * an array is given: the palette lowers its file list once and scores it on every keystroke.
 */
export function scoreLowered(q: string, t: string, positions?: number[]): number | null {
	if (q.length === 0) return 0;
	let score = 0;
	let qi = 0;
	let qc = q.charCodeAt(0);
	let last = -2;
	let first = -1;
	for (let i = 0; i < t.length; i++) {
		if (t.charCodeAt(i) !== qc) continue;
		score += 1;
		if (last === i - 1) score += 2;
		if (i === 0 || isBreak(t.charCodeAt(i - 1))) score += 3;
		if (first === -1) first = i;
		positions?.push(i);
		last = i;
		if (++qi === q.length) break;
		qc = q.charCodeAt(qi);
	}
	if (qi < q.length) return null;
	const slash = t.lastIndexOf('/');
	if (slash !== -1 && first > slash) score += 5;
	return score - Math.floor(t.length / 20);
}
