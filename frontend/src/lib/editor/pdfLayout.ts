// Sizes of rendered PDF pages: the width they are drawn for and the canvas that holds each.

export const MIN_WIDTH = 320;
export const MAX_WIDTH = 1200;
export const FALLBACK_WIDTH = 720;
export const MAX_RATIO = 2;

/** The CSS width pages are drawn for, from the column's width (0 when it reports none). */
export function renderWidth(columnWidth: number): number {
	if (!(columnWidth > 0)) return FALLBACK_WIDTH;
	return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, columnWidth));
}

export function pixelRatio(devicePixelRatio: number | undefined): number {
	return Math.min(MAX_RATIO, devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1);
}

/** Scale, canvas pixels and CSS size of a page `pageWidth` × `pageHeight` points at scale 1. */
export function pageCanvas(pageWidth: number, pageHeight: number, width: number, ratio: number) {
	const scale = (width / pageWidth) * ratio;
	const pixelWidth = Math.floor(pageWidth * scale);
	const pixelHeight = Math.floor(pageHeight * scale);
	return {
		scale,
		pixelWidth,
		pixelHeight,
		cssWidth: Math.floor(pixelWidth / ratio),
		cssHeight: Math.floor(pixelHeight / ratio)
	};
}
