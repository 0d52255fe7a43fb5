import { describe, expect, test } from 'vitest';
import { fuzzyScore } from './fuzzy';

describe('fuzzyScore', () => {
	const rows = [
		{ name: 'an empty query matches with 0', query: '', text: 'anything', score: 0, positions: [] },
		{ name: 'start of the text', query: 'cv', text: 'ConversationView.tsx', score: 4, positions: [0, 3] },
		{ name: 'greedy: the c of src comes first', query: 'cv', text: 'src/ConversationView.tsx', score: 1, positions: [2, 7] },
		{ name: 'adjacent matches score more', query: 'ab', text: 'ab', score: 7, positions: [0, 1] },
		{ name: 'case is ignored', query: 'AB', text: 'xaxb', score: 2, positions: [1, 3] },
		{ name: 'after a word break', query: 'm', text: 'a_m', score: 4, positions: [2] },
		{ name: 'all in the file name', query: 'm', text: 'src/m', score: 9, positions: [4] },
		{ name: 'long texts lose a little', query: 'z', text: 'x'.repeat(39) + 'z', score: -1, positions: [39] },
		{ name: 'a missing character is no match', query: 'xyz', text: 'xy', score: null, positions: null },
		{ name: 'order matters', query: 'ba', text: 'ab', score: null, positions: null }
	];
	test.each(rows)('$name', ({ query, text, score, positions }) => {
		const m = fuzzyScore(query, text);
		if (score === null) expect(m).toBeNull();
		else expect(m).toEqual({ score, positions });
	});
});
