// The terminal palettes of the two application themes. Bright black is fully transparent in both:
// agents draw faint decorations with it that should not read as grey boxes.
import type { ITheme } from '@xterm/xterm';

const CLEAR = 'rgba(0, 0, 0, 0)';
// The scroll bar's slider colours (the same in both palettes) are the pane's style sheet's: this
// version of the emulator draws the web view's own scroll bar.

export const terminalThemes: Readonly<Record<'glass' | 'zenith', ITheme>> = {
	glass: {
		background: CLEAR,
		foreground: '#d9dce6',
		cursor: '#8b7cf7',
		cursorAccent: '#12141f',
		selectionBackground: '#8b7cf740',
		black: '#20242c',
		red: '#f87171',
		green: '#98c379',
		yellow: '#e5c07b',
		blue: '#82aaff',
		magenta: '#c792ea',
		cyan: '#56b6c2',
		white: '#d9dce6',
		brightBlack: CLEAR,
		brightRed: '#fb8f8f',
		brightGreen: '#b2d894',
		brightYellow: '#eed09a',
		brightBlue: '#a3c3ff',
		brightMagenta: '#d8aef2',
		brightCyan: '#7cc8d2',
		brightWhite: '#a897ff'
	},
	zenith: {
		background: CLEAR,
		foreground: '#e5e7eb',
		cursor: '#7c5cff',
		cursorAccent: '#0b0f17',
		selectionBackground: '#7c5cff40',
		black: '#1a1f2e',
		red: '#ef4444',
		green: '#22c55e',
		yellow: '#f59e0b',
		blue: '#5b8cff',
		magenta: '#a78bfa',
		cyan: '#22d3ee',
		white: '#e5e7eb',
		brightBlack: CLEAR,
		brightRed: '#f87171',
		brightGreen: '#4ade80',
		brightYellow: '#fbbf24',
		brightBlue: '#93b4ff',
		brightMagenta: '#c4b5fd',
		brightCyan: '#67e8f9',
		brightWhite: '#b7a6ff'
	}
};

export function terminalTheme(name: string): ITheme {
	return name === 'zenith' ? terminalThemes.zenith : terminalThemes.glass;
}

const MONO_FACES = "ui-monospace, 'SF Mono', Menlo, Consolas, monospace";

/**
 * The terminal's faces: the page's own monospace list (`--font-mono`), which names on each system
 * only the faces that can be there. Each face that never is costs a font lookup for every style of
 * row the emulator draws.
 */
export function terminalFonts(root: Element = document.documentElement): string {
	return getComputedStyle(root).getPropertyValue('--font-mono').trim() || MONO_FACES;
}
