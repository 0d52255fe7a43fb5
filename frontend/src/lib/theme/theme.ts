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
