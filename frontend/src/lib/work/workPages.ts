// The arithmetic of the sidebar's work pages: which page a swipe shows (with its hysteresis),
// where a swipe settles, and the steps of an animated change of page. No DOM here.

export const FILES_PAGE = 0;
export const CONTEXT_PAGE = 1;
export const SHIP_PAGE = 2;

/** A swipe this far past a page start counts as reaching the next page. */
export const REACH_PX = 38;
/** How far back a swipe must come before the shown page falls back. */
export const HYSTERESIS_PX = 14;
/** Quiet time after the last scroll event before the page is settled and stored. */
export const SETTLE_MS = 280;
/** Duration of an animated change of page. */
export const SWIPE_MS = 340;

export const WORK_PAGE_IDS = ['work-files', 'work-context', 'work-ship'] as const;
export const WORK_PAGE_KEYS = ['workFiles', 'workContext', 'workShip'] as const;

/** Three pages while the ship plan is visible, else two. */
export function pageCount(shipVisible: boolean): number {
	return shipVisible ? 3 : 2;
}

export const limitPage = (page: number, count: number): number => Math.min(Math.max(0, Math.floor(count) - 1), Math.max(0, page));

/**
 * The page a scroll gesture shows: `shown` is the page shown so far (the base page at the start
 * of the gesture), `base` the page the gesture started on and `offset` the scroll position less
 * base × width. Falling back needs the offset to return within 14 px of the page, moving on
 * needs 38 px past it.
 */
export function trackedPage(shown: number, base: number, offset: number, width: number, count: number): number {
	let j = shown;
	const d = offset;
	const w = width;
	while (j > base && d <= (j - base - 1) * w + HYSTERESIS_PX) j--;
	while (j < base && d >= -((base - j - 1) * w + HYSTERESIS_PX)) j++;
	while (j >= base && j < count - 1 && d >= (j - base) * w + REACH_PX) j++;
	while (j <= base && j > 0 && d <= -((base - j) * w + REACH_PX)) j--;
	return limitPage(j, count);
}

/** Where a swipe comes to rest once the scrolling has stopped. */
export function settledPage(scrollLeft: number, width: number, count: number): number {
	return limitPage(Math.round(scrollLeft / width), count);
}

/** What the sidebar head names: the swipe's visual page, else the tracked one, else the stored. */
export function shownPage(visual: number | null, tracked: number | null, stored: number | null, count: number): number {
	return limitPage(visual ?? tracked ?? stored ?? 0, count);
}

export interface WorkPageTarget {
	source: number;
	target: number;
	visualTarget: number;
	targetShiftPages: number;
}

/**
 * The steps of an animated change from `current` to `target`: the strip always moves one page
 * (to `visualTarget`), and the target page is shifted next to the source for the animation.
 * Null when there is nothing to move.
 */
export function workPageTarget(current: number, target: number, count: number): WorkPageTarget | null {
	const last = Math.max(0, Math.floor(count) - 1);
	const hold = (v: number) => Math.min(last, Math.max(0, Math.round(v)));
	const source = hold(current);
	const to = hold(target);
	if (source === to) return null;
	const visualTarget = source + Math.sign(to - source);
	return { source, target: to, visualTarget, targetShiftPages: visualTarget - to };
}

/** Progress of an animated change after `elapsed` ms: quartic ease-out from 0 to 1. */
export function swipeEase(elapsed: number): { p: number; e: number } {
	const p = Math.min(1, Math.max(0, elapsed / SWIPE_MS));
	return { p, e: 1 - (1 - p) ** 4 };
}
