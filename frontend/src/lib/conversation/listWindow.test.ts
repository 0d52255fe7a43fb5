import { describe, expect, it } from 'vitest';
import { listWindow, RowHeights } from './listWindow';

const keys = Array.from({ length: 1000 }, (_, i) => `k${i}`);
const fixed = (h: number) => () => h;

describe('list window', () => {
	it.each<[string, number, number, { start: number; end: number; top: number; bottom: number }]>([
		['the top', 0, 0, { start: 0, end: 13, top: 0, bottom: 98_700 }],
		['the middle', 50_000, 0, { start: 497, end: 513, top: 49_700, bottom: 48_700 }],
		['past the end shows the end', Number.MAX_SAFE_INTEGER, 0, { start: 987, end: 1000, top: 98_700, bottom: 0 }],
		['a negative position shows the top', -500, 0, { start: 0, end: 13, top: 0, bottom: 98_700 }]
	])('%s', (_name, scrollTop, _unused, want) => {
		const w = listWindow(keys, fixed(100), scrollTop, 1000, 300);
		expect(w).toMatchObject(want);
		// Spacers and rendered rows always add up to the whole list.
		expect(w.top + (w.end - w.start) * 100 + w.bottom).toBe(w.total);
	});

	it('renders everything of a list shorter than the viewport', () => {
		expect(listWindow(keys.slice(0, 3), fixed(100), 0, 1000, 300)).toEqual({ start: 0, end: 3, top: 0, bottom: 0, total: 300 });
		expect(listWindow([], fixed(100), 0, 1000)).toEqual({ start: 0, end: 0, top: 0, bottom: 0, total: 0 });
	});

	it('keeps measured heights and answers how much a row grew', () => {
		const h = new RowHeights();
		expect(h.set('a', 100)).toBe(100 - 72);
		expect(h.set('a', 90)).toBe(-10);
		h.set('b', 10);
		h.set('c', 10);
		h.keep(['c']);
		expect([h.get('a'), h.get('c')]).toEqual([72, 10]);
	});
});
