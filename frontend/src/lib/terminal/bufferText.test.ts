import { expect, test } from 'vitest';
import { bufferText, screenLines, tailLines, type BufferLike } from './bufferText';

function buffer(rows: (string | [string, boolean])[], baseY = 0, cursorY = 0): BufferLike {
	const lines = rows.map((r) => (typeof r === 'string' ? { text: r, wrapped: false } : { text: r[0], wrapped: r[1] }));
	return {
		length: lines.length,
		baseY,
		cursorY,
		getLine: (y) => {
			const l = lines[y];
			return l && { isWrapped: l.wrapped, translateToString: (trim?: boolean) => (trim ? l.text.replace(/ +$/, '') : l.text) };
		}
	};
}

test('buffer text joins wrapped rows, removes NULs and trailing blanks, drops empty lines at the end', () => {
	const b = buffer(['$ ls   ', 'a very long li', ['ne wrapped', true], 'x\0y', '', '  ', '']);
	expect(bufferText(b)).toBe('$ ls\na very long line wrapped\nxy');
});

test('screen lines are the live screen below the scroll-back, trimmed at both ends', () => {
	const b = buffer(['old 1', 'old 2', '', 'prompt $', 'out  ', '', ''], 2);
	expect(screenLines(b, 5)).toEqual(['prompt $', 'out']);
});

test('tail lines look up from the cursor and skip empty rows', () => {
	const b = buffer(['a', 'b', '', 'c', 'd', 'below'], 1, 3);
	expect(tailLines(b, 3)).toEqual(['b', 'c', 'd']);
	expect(tailLines(b, 10)).toEqual(['a', 'b', 'c', 'd']);
});

test('tail lines look at most 80 rows back', () => {
	const rows = ['far', ...Array.from({ length: 80 }, () => ''), 'near'];
	expect(tailLines(buffer(rows, 0, 81), 5)).toEqual(['near']);
});
