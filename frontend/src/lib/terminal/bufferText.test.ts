import { expect, test } from 'vitest';
import { bufferText, bufferTextSliced, screenLines, tailLines, type BufferLike } from './bufferText';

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

/** A pause that always waits a turn, running `between` each time (output arriving meanwhile). */
const pausing = (between: () => void = () => {}) => () => Promise.resolve().then(between);

test('a sliced read gives the same text as a whole one, pausing between slices', async () => {
	const rows = Array.from({ length: 10 }, (_, i): string | [string, boolean] => (i % 3 === 2 ? [`tail ${i}`, true] : `row ${i}`));
	const b = buffer([...rows, '', '']);
	let pauses = 0;
	const read = await bufferTextSliced(() => b, () => 7, () => (pauses++, Promise.resolve()), 3);
	expect(read).toEqual({ text: bufferText(b), at: 7 });
	expect(pauses).toBe(3);
	// A pause with time left costs no wait.
	expect(await bufferTextSliced(() => b, () => 7, () => null, 3)).toEqual({ text: bufferText(b), at: 7 });
});

test('a buffer that changes under a sliced read is read again; one that never stops is read straight through', async () => {
	let rows = ['one', 'two', 'three', 'four'];
	let changes = 0;
	const live = () => buffer(rows);
	// Output once, during the first read: the second read sees it.
	let once = true;
	const first = await bufferTextSliced(live, () => changes, pausing(() => {
		if (!once) return;
		once = false;
		rows = [...rows, 'five'];
		changes++;
	}), 2);
	expect(first).toEqual({ text: 'one\ntwo\nthree\nfour\nfive', at: 1 });
	// Output at every pause: the last try does not pause, so it ends.
	const busy = await bufferTextSliced(live, () => changes, pausing(() => {
		rows = [...rows, `more ${changes}`];
		changes++;
	}), 2);
	expect(busy?.text).toBe(bufferText(live()));
	expect(busy?.at).toBe(changes);
	// A pane gone meanwhile has no buffer.
	expect(await bufferTextSliced(() => null, () => 0, pausing())).toBeNull();
});

test('a sliced read from a row gives the text of the rows from there on, pausing per slice of those', async () => {
	const rows = Array.from({ length: 10 }, (_, i): string | [string, boolean] => (i === 7 ? ['wrapped on', true] : `row ${i}`));
	const b = buffer([...rows, '']);
	let pauses = 0;
	const read = await bufferTextSliced(() => b, () => 1, () => (pauses++, Promise.resolve()), 2, () => 4);
	expect(read?.text).toBe('row 4\nrow 5\nrow 6wrapped on\nrow 8\nrow 9');
	expect(pauses).toBe(3);
	expect((await bufferTextSliced(() => b, () => 1, () => null, 2, () => 11))?.text).toBe('');
	expect((await bufferTextSliced(() => b, () => 1, () => null, 2, () => 0))?.text).toBe(bufferText(b));
});
