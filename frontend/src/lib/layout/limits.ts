// The sizes the user drags (sidebar width, terminal height) and the ranges a stored session may
// hold them in. Pure arithmetic, shared by the page's resize handles and the session payload.

export const SIDEBAR_DEFAULT = 248;
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 460;
export const TERM_DEFAULT = 280;
export const TERM_MIN = 100;
/** The part of the window height that the terminal never takes (top bar, editor, gaps). */
export const TERM_RESERVE = 260;

/** What the stored session accepts; a payload outside these ranges is refused whole. */
export const STORED_SIDEBAR = { min: 120, max: 800 } as const;
export const STORED_TERM = { min: 80, max: 1200 } as const;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Sidebar width while its separator is dragged from `startX` to `x`. */
export function dragSidebarWidth(startWidth: number, startX: number, x: number): number {
	return clamp(startWidth + (x - startX), SIDEBAR_MIN, SIDEBAR_MAX);
}

/**
 * Terminal height while its separator is dragged from `startY` to `y` (up makes it taller): at
 * least 100, then at most the window height less 260, so in a window lower than 360 px the upper
 * bound wins.
 */
export function dragTermHeight(startHeight: number, startY: number, y: number, windowHeight: number): number {
	return Math.min(Math.max(TERM_MIN, startHeight + startY - y), windowHeight - TERM_RESERVE);
}

export interface LayoutValues {
	sidebarWidth: number;
	termHeight: number;
	termVisible: boolean;
	editorCollapsed: boolean;
}

/**
 * The layout as the stored session may hold it: sizes brought into the stored ranges (a very
 * tall window lets the terminal grow past them), a size that is no number replaced by its
 * default. The page never sends a layout that the back end must refuse.
 */
export function storableLayout(layout: LayoutValues): LayoutValues {
	const size = (v: number, fallback: number, range: { min: number; max: number }) =>
		clamp(Number.isFinite(v) ? v : fallback, range.min, range.max);
	return {
		sidebarWidth: size(layout.sidebarWidth, SIDEBAR_DEFAULT, STORED_SIDEBAR),
		termHeight: size(layout.termHeight, TERM_DEFAULT, STORED_TERM),
		termVisible: layout.termVisible,
		editorCollapsed: layout.editorCollapsed
	};
}

/** The layout as the stored session holds it; a value it lacks keeps the page's own. */
export interface StoredLayout {
	sidebarWidth?: number;
	termHeight?: number;
	termVisible?: boolean;
	editorCollapsed?: boolean;
}

/** A press and its click this close together are a click; farther apart they are a drag. */
export const CLICK_SLOP_PX = 4;

export function clickInPlace(press: { x: number; y: number }, click: { x: number; y: number }): boolean {
	return Math.abs(click.x - press.x) <= CLICK_SLOP_PX && Math.abs(click.y - press.y) <= CLICK_SLOP_PX;
}
