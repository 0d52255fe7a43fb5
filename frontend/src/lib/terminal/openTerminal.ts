// Opens a pane's emulator in its host: the pane's options, the fit add-on, and drawing into a
// canvas where the page has one.
import { Terminal } from '@xterm/xterm';
import { CanvasAddon } from '@xterm/addon-canvas';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { terminalFonts, terminalTheme } from './terminalThemes';

const MIN_FIT_PX = 40;

/**
 * The emulator draws into canvases rather than rows of elements: the page style, lays out and
 * paints each changed row's elements, and a flood changes every row on every frame, frames
 * that hold the page's thread (and other terminals' echo) the longest. Without a 2D canvas it
 * keeps its rows.
 */
function drawIntoCanvas(t: Terminal): void {
	try {
		t.loadAddon(new CanvasAddon());
	} catch (err) {
		console.warn('terminal: drawing rows instead of a canvas:', err);
	}
}

/** The emulator opened in `host`, and the function that fits it to its host's box. */
export function openTerminal(host: HTMLElement, fontSize: number): { term: Terminal; refit: () => void } {
	const term = new Terminal({
		fontFamily: terminalFonts(),
		fontSize,
		lineHeight: 1.3,
		cursorBlink: false,
		scrollback: 10000,
		allowTransparency: true,
		scrollSensitivity: 3,
		fastScrollSensitivity: 10,
		smoothScrollDuration: 90,
		theme: terminalTheme('glass')
	});
	const fit = new FitAddon();
	term.loadAddon(fit);
	term.open(host);
	drawIntoCanvas(term);
	// End-to-end tests and benchmarks read the emulator itself, and draw the way it does; only
	// under WebDriver.
	if (navigator.webdriver) Object.assign(host, { __kivoTerm: term, __kivoCanvas: CanvasAddon });
	const refit = () => {
		if (host.clientWidth < MIN_FIT_PX || host.clientHeight < MIN_FIT_PX) return;
		try {
			fit.fit();
		} catch {
			// A host without a layout yet; the next size change fits it.
		}
	};
	return { term, refit };
}
