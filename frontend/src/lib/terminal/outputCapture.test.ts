import { expect, test } from 'vitest';
import { OutputCapture } from './outputCapture';
import { HISTORY_LIMIT, queryFilter, trimHistory } from './outputFilters';

const E = '\x1b';
const lines = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag}-${i} ${'.'.repeat(i % 50)}\n`).join('');

// Whatever the pieces, the history is the last part of everything captured, cut where a history
// of all of it at once would be cut.
const cases: { name: string; pieces: string[] }[] = [
	{ name: 'a flood of 64 KiB pieces', pieces: Array.from({ length: 40 }, (_, i) => lines(1500, `p${i}`).slice(0, 64 << 10)) },
	{ name: 'one piece past the limit', pieces: [lines(12_000, 'one')] },
	{ name: 'pieces under the limit in all', pieces: ['a\n', 'b\n', `${E}[31mc${E}[0m\n`] },
	{ name: 'queries removed from each piece', pieces: [lines(5000, 'q'), `${E}[6n`, lines(5000, 'r'), `x${E}[5ny`] },
	{ name: 'a line feed right after the cut point', pieces: ['z'.repeat(HISTORY_LIMIT), '\n', 'tail'] },
	{ name: 'no line feed near the cut point', pieces: ['a'.repeat(200_000), 'b'.repeat(100_000)] }
];

test.each(cases)('$name', ({ pieces }) => {
	const h = new OutputCapture();
	for (const p of pieces) h.append(p);
	expect(h.text).toBe(trimHistory(pieces.map(queryFilter).join('')));
	// Read twice, and appended to after a read: the same history goes on.
	expect(h.text).toBe(trimHistory(pieces.map(queryFilter).join('')));
	h.append('more\n');
	expect(h.text).toBe(trimHistory(trimHistory(pieces.map(queryFilter).join('')) + 'more\n'));
});

test('many small pieces stay within the limit and end with the latest', () => {
	const h = new OutputCapture();
	for (let i = 0; i < 100_000; i++) h.append(`${i}\n`);
	expect(h.text.length).toBeLessThanOrEqual(HISTORY_LIMIT);
	expect(h.text.length).toBeGreaterThan(HISTORY_LIMIT - 10);
	expect(h.text.endsWith('99998\n99999\n')).toBe(true);
});
