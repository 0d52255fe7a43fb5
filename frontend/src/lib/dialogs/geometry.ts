// Where dialogs and menus come from and where menus go: plain arithmetic on rectangles.

export interface Origin {
	x: number;
	y: number;
	width?: number;
	height?: number;
}

export interface Rect {
	left: number;
	top: number;
	width: number;
	height: number;
}

export interface Insets {
	left: number;
	top: number;
	right: number;
	bottom: number;
}

const clamp = (value: number, low: number, high: number): number =>
	Number.isFinite(value) ? Math.min(Math.max(value, low), Math.max(low, high)) : low;

/** The origin as insets of the element's rectangle, each kept inside the element. */
export function originInsets(rect: Rect, origin: Origin): Insets {
	const ow = origin.width ?? 0;
	const oh = origin.height ?? 0;
	const dx = origin.x - rect.left;
	const dy = origin.y - rect.top;
	const left = clamp(dx, 0, Math.max(0, rect.width - 1));
	const top = clamp(dy, 0, Math.max(0, rect.height - 1));
	const right = clamp(rect.width - (dx + ow), 0, Math.max(0, rect.width - left - 1));
	const bottom = clamp(rect.height - (dy + oh), 0, Math.max(0, rect.height - top - 1));
	return { left, top, right, bottom };
}

const round2 = (v: number): number => Math.round(v * 100) / 100;

/** Cubic ease-out, the course of every zoom. */
export const easeOutCubic = (p: number): number => 1 - (1 - p) ** 3;

/**
 * The clip and opacity at eased progress `p`: the clip opens from the origin until it lies 64 px
 * outside the element, so at the end nothing (not even the shadow) is clipped.
 */
export function zoomFrame(insets: Insets, p: number, radiusFrom: number, radiusTo: number): string {
	const at = (inset: number) => round2(inset * (1 - p) - 64 * p);
	const radius = round2(radiusFrom + (radiusTo - radiusFrom) * p);
	const opacity = round2(Math.min(1, 3 * p));
	const clip = `inset(${at(insets.top)}px ${at(insets.right)}px ${at(insets.bottom)}px ${at(insets.left)}px round ${radius}px)`;
	return `clip-path: ${clip}; opacity: ${opacity};`;
}

export const MENU_WIDTH = 190;
export const MENU_MARGIN = 8;
const MENU_ITEM_HEIGHT = 30;

export interface MenuPlacement {
	x: number;
	y: number;
	origin?: Origin | null;
	selectedId?: string | null;
	itemCount: number;
	/** Middle of the first item from the menu's top, once measured. */
	firstItemMiddle?: number;
	windowWidth: number;
	windowHeight: number;
}

/** The menu's top-left corner, anchored on its origin or opened at a point. */
export function menuPosition(m: MenuPlacement): { left: number; top: number } {
	const height = m.itemCount * MENU_ITEM_HEIGHT + 12;
	if (m.origin && m.selectedId != null) {
		const middle = m.firstItemMiddle ?? 20;
		const left = clamp(m.origin.x - 13, MENU_MARGIN, m.windowWidth - MENU_WIDTH - MENU_MARGIN);
		const top = clamp(
			m.origin.y + (m.origin.height ?? 0) / 2 - middle,
			MENU_MARGIN,
			Math.max(MENU_MARGIN, m.windowHeight - height - MENU_MARGIN)
		);
		return { left, top };
	}
	return {
		left: Math.min(m.x, m.windowWidth - MENU_WIDTH - MENU_MARGIN),
		top: Math.min(m.y, m.windowHeight - height - MENU_MARGIN)
	};
}

/**
 * What a name prompt selects: the text before the last ".", or everything when there is no dot or
 * the name starts with it, so a rename keeps the extension.
 */
export function promptSelection(value: string): [number, number] {
	const dot = value.lastIndexOf('.');
	return dot > 0 ? [0, dot] : [0, value.length];
}
