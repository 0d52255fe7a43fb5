// The two themes. A theme is only the `data-theme` attribute of the document element; the style
// sheet maps it to a palette of custom properties.
export type Theme = 'glass' | 'zenith';

/** "zenith" when exactly that, else the default "glass". */
export function normalizeTheme(value: unknown): Theme {
	return value === 'zenith' ? 'zenith' : 'glass';
}

export function applyTheme(root: { setAttribute(name: string, value: string): void }, theme: Theme): void {
	root.setAttribute('data-theme', theme);
}

/**
 * The platform the shell reports, as the `data-platform` attribute: the style sheet names each
 * platform's own font faces only where it runs. Set before the page is first laid out.
 */
export function applyPlatform(root: { setAttribute(name: string, value: string): void }, platform: string): void {
	root.setAttribute('data-platform', platform);
}

/**
 * How the shell paints the page, as the `data-paint` attribute: "flat" where it paints without
 * compositing, which draws no backdrop blur, so the style sheet makes floating surfaces solid.
 */
export function applyPaint(root: { setAttribute(name: string, value: string): void }, paint: string): void {
	root.setAttribute('data-paint', paint);
}
