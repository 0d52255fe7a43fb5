import { expect, test } from 'vitest';
import { HISTORY_LIMIT } from './outputFilters';
import { MAX_HISTORY_BYTES } from '../session/payload';
import { bufferTail, bufferText, bufferTextSliced, screenLines, tailLines, type BufferLike } from './bufferText';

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
const pausing =
	(between: () => void = () => {}) =>
	() =>
		Promise.resolve().then(between);

test('a sliced read gives the same text as a whole one, pausing between slices', async () => {
	const rows = Array.from({ length: 10 }, (_, i): string | [string, boolean] => (i % 3 === 2 ? [`tail ${i}`, true] : `row ${i}`));
	const b = buffer([...rows, '', '']);
	let pauses = 0;
	const read = await bufferTextSliced(
		() => b,
		() => 7,
		() => (pauses++, Promise.resolve()),
		{ rows: 3 }
	);
	expect(read).toEqual({ text: bufferText(b), at: 7, whole: true });
	expect(pauses).toBe(3);
	// A pause with time left costs no wait.
	expect(
		await bufferTextSliced(
			() => b,
			() => 7,
			() => null,
			{ rows: 3 }
		)
	).toEqual({ text: bufferText(b), at: 7, whole: true });
});

test('a buffer that changes under a sliced read is read again; one that never stops is read straight through', async () => {
	let rows = ['one', 'two', 'three', 'four'];
	let changes = 0;
	const live = () => buffer(rows);
	// Output once, during the first read: the second read sees it.
	let once = true;
	const first = await bufferTextSliced(
		live,
		() => changes,
		pausing(() => {
			if (!once) return;
			once = false;
			rows = [...rows, 'five'];
			changes++;
		}),
		{ rows: 2 }
	);
	expect(first).toEqual({ text: 'one\ntwo\nthree\nfour\nfive', at: 1, whole: true });
	// Output at every pause: the last try does not pause, so it ends.
	const busy = await bufferTextSliced(
		live,
		() => changes,
		pausing(() => {
			rows = [...rows, `more ${changes}`];
			changes++;
		}),
		{ rows: 2 }
	);
	expect(busy?.text).toBe(bufferText(live()));
	expect(busy?.whole).toBe(true);
	expect(busy?.at).toBe(changes);
	// A pane gone meanwhile has no buffer.
	expect(
		await bufferTextSliced(
			() => null,
			() => 0,
			pausing()
		)
	).toBeNull();
});

test('a sliced read from a row gives the text of the rows from there on, pausing per slice of those', async () => {
	const rows = Array.from({ length: 10 }, (_, i): string | [string, boolean] => (i === 7 ? ['wrapped on', true] : `row ${i}`));
	const b = buffer([...rows, '']);
	let pauses = 0;
	const read = await bufferTextSliced(
		() => b,
		() => 1,
		() => (pauses++, Promise.resolve()),
		{ rows: 2, from: () => 4 }
	);
	expect(read?.text).toBe('row 4\nrow 5\nrow 6wrapped on\nrow 8\nrow 9');
	expect(pauses).toBe(3);
	expect(
		(
			await bufferTextSliced(
				() => b,
				() => 1,
				() => null,
				{ rows: 2, from: () => 11 }
			)
		)?.text
	).toBe('');
	expect(
		(
			await bufferTextSliced(
				() => b,
				() => 1,
				() => null,
				{ rows: 2, from: () => 0 }
			)
		)?.text
	).toBe(bufferText(b));
});

test.each([
	// 'ccc' + 'dd' reach 5 characters; the tail starts at the row that begins their line.
	{
		name: 'stops at the first row of a line',
		rows: ['aaa', 'bbb', ['ccc', true], 'dd', ''],
		chars: 5,
		from: 0,
		text: 'bbbccc\ndd',
		whole: false
	},
	{
		name: 'takes the whole line it stops in',
		rows: ['aaa', 'bb', ['b', true], ['b', true], 'c'],
		chars: 2,
		from: 0,
		text: 'bbbb\nc',
		whole: false
	},
	{
		name: 'reads everything when the rows hold fewer',
		rows: ['a', ['b', true], 'c\0', '  '],
		chars: 100,
		from: 0,
		text: 'ab\nc',
		whole: true
	},
	{ name: 'stops at the first row asked for', rows: ['a', ['b', true], 'c', 'd'], chars: 100, from: 1, text: 'b\nc\nd', whole: true },
	{ name: 'reaching the first row exactly is whole', rows: ['xx', 'yy', 'zz'], chars: 6, from: 0, text: 'xx\nyy\nzz', whole: true }
])('the tail of a buffer $name', ({ rows, chars, from, text, whole }) => {
	const b = buffer(rows as (string | [string, boolean])[]);
	expect(bufferTail(b, chars, from)).toEqual({ text, whole });
	// Its text is the end of the whole text, cut at a line's start.
	expect(bufferText(b).endsWith(text)).toBe(true);
});

test('a buffer that never stops changing is read by its tail at the last try, straight through', async () => {
	let rows = Array.from({ length: 40 }, (_, i) => `line ${i}`);
	let changes = 0;
	const live = () => buffer(rows);
	const read = await bufferTextSliced(
		live,
		() => changes,
		pausing(() => {
			rows = [...rows.slice(1), `new ${changes}`];
			changes++;
		}),
		{ rows: 4, tail: 20 }
	);
	// Two rows came during the sliced tries ('new 0', 'new 1'); with 'line 39' and 'line 38' the
	// rows read hold 24 characters, the first four that reach 20.
	expect(changes).toBe(2);
	expect(read).toEqual({ text: rows.slice(-4).join('\n'), at: changes, whole: false });
	expect(bufferText(live()).endsWith(read!.text)).toBe(true);
});

test('what a save keeps of a history lies within the rows a tail read gives', () => {
	// The pane reads the last HISTORY_LIMIT characters; a saved history keeps its last
	// MAX_HISTORY_BYTES bytes, and a character is one byte or more.
	expect(MAX_HISTORY_BYTES).toBeLessThanOrEqual(HISTORY_LIMIT);
});

test('a buffer that changed under a read is settled for the next try, read whole, and let go after', async () => {
	let rows = Array.from({ length: 12 }, (_, i) => `line ${i}`);
	let changes = 0;
	let held = false;
	const log: string[] = [];
	const live = () => buffer(rows);
	const read = await bufferTextSliced(
		live,
		() => changes,
		pausing(() => {
			// Output goes on until the pane holds it.
			if (held) return;
			rows = [...rows.slice(1), `new ${changes}`];
			changes++;
		}),
		{
			rows: 4,
			tail: 10,
			settle: async () => {
				log.push('settle');
				held = true;
				return () => log.push('release');
			}
		}
	);
	expect(read).toEqual({ text: bufferText(live()), at: 1, whole: true });
	expect(log).toEqual(['settle', 'release']);
	// Let go also when the pane went away meanwhile.
	log.length = 0;
	let gone = false;
	let moved = 0;
	const none = await bufferTextSliced(
		() => (gone ? null : live()),
		() => moved,
		pausing(() => moved++),
		{
			rows: 4,
			settle: async () => ((gone = true), () => log.push('release'))
		}
	);
	expect(none).toBeNull();
	expect(log).toEqual(['release']);
});
