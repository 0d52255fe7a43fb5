import { describe, expect, test } from 'vitest';
import { pageCount, settledPage, shownPage, swipeEase, trackedPage, workPageTarget } from './workPages';

describe('workPageTarget', () => {
	test.each([
		{ current: 0, target: 2, count: 3, want: { source: 0, target: 2, visualTarget: 1, targetShiftPages: -1 } },
		{ current: 2, target: 0, count: 3, want: { source: 2, target: 0, visualTarget: 1, targetShiftPages: 1 } },
		{ current: 1, target: 1, count: 2, want: null },
		{ current: 0, target: 5, count: 2, want: { source: 0, target: 1, visualTarget: 1, targetShiftPages: 0 } },
		{ current: 0.6, target: 0, count: 2, want: { source: 1, target: 0, visualTarget: 0, targetShiftPages: 0 } },
		{ current: 0, target: 1, count: 0, want: null }
	])('($current, $target, $count)', ({ current, target, count, want }) => {
		expect(workPageTarget(current, target, count)).toEqual(want);
	});
});

describe('swipe tracking', () => {
	const W = 240;
	/** Feeds a gesture's offsets from `base` and answers the page shown after each one. */
	const gesture = (base: number, offsets: number[], count = 2) => {
		let shown = base;
		return offsets.map((d) => (shown = trackedPage(shown, base, d, W, count)));
	};

	test('30 px stays on the page, 38 px shows the next', () => {
		expect(gesture(0, [10, 30, 37, 38])).toEqual([0, 0, 0, 1]);
	});

	test('coming back, the earlier page shows only within 14 px', () => {
		expect(gesture(0, [40, 30, 20, 15, 14])).toEqual([1, 1, 1, 1, 0]);
	});

	test('swiping left from the context page works the same way', () => {
		expect(gesture(1, [-37, -38, -20, -14])).toEqual([1, 0, 0, 1]);
	});

	test('a long swipe passes several pages and the last page is a limit', () => {
		expect(gesture(0, [W + 38], 3)).toEqual([2]);
		expect(gesture(0, [2 * W + 100], 3)).toEqual([2]);
		expect(gesture(1, [W], 2)).toEqual([1]);
	});

	test('the strip settles on the nearest page', () => {
		expect(settledPage(119, W, 2)).toBe(0);
		expect(settledPage(121, W, 2)).toBe(1);
		expect(settledPage(5 * W, W, 3)).toBe(2);
	});

	test('the head names the swipe, then the tracked page, then the stored one, within the count', () => {
		expect(shownPage(2, 1, 0, 3)).toBe(2);
		expect(shownPage(null, 1, 0, 3)).toBe(1);
		expect(shownPage(null, null, 2, 3)).toBe(2);
		// A hidden ship plan while the ship page is current: the context page shows.
		expect(shownPage(null, null, 2, pageCount(false))).toBe(1);
		expect(shownPage(null, null, null, 2)).toBe(0);
	});

	test('the animated change eases out and ends at 340 ms', () => {
		expect(swipeEase(0)).toEqual({ p: 0, e: 0 });
		expect(swipeEase(170).e).toBeCloseTo(1 - 0.5 ** 4);
		expect(swipeEase(400)).toEqual({ p: 1, e: 1 });
	});
});
