// A pane's emulator: made with the pane's options, and put into the page (its host, the fit
// add-on and drawing into a canvas where the page has one) when it is first to be seen. Out of
// view it parses its shell's output and answers its queries all the same; a restore of many
// terminals so makes each one it does not show without laying out, measuring and allocating
// the canvases of a screen nobody looks at.
import { Terminal } from '@xterm/xterm';
import { CanvasAddon } from '@xterm/addon-canvas';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { terminalFonts, terminalTheme } from './terminalThemes';

const MIN_FIT_PX = 40;

/**
 * The size the last fitted pane took. Every pane stands in the same box of the terminal card,
 * so one made out of view starts at it and is fitted once it is shown, as any hidden pane is.
 */
let lastFit: { cols: number; rows: number } | null = null;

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

export interface PaneTerminal {
	term: Terminal;
	/** Whether the emulator stands in its host yet. */
	readonly inPage: boolean;
	/** Whether it may wait out of the page until it is shown: a pane before it was fitted. */
	readonly mayWait: boolean;
	/** Puts the emulator into its host (once). */
	open(): void;
	/** Fits the emulator to its host's box; nothing while it is out of the page. */
	refit(): void;
}

/** The emulator of a pane whose screen goes into `host`. */
export function makeTerminal(host: HTMLElement, fontSize: number): PaneTerminal {
	const size = lastFit;
	const term = new Terminal({
		...(size ?? {}),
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
	// End-to-end tests and benchmarks read the emulator itself, and draw the way it does; only
	// under WebDriver.
	if (navigator.webdriver) Object.assign(host, { __kivoTerm: term, __kivoCanvas: CanvasAddon });
	let inPage = false;
	return {
		term,
		get inPage() {
			return inPage;
		},
		mayWait: size !== null,
		open() {
			if (inPage) return;
			inPage = true;
			term.open(host);
			drawIntoCanvas(term);
		},
		refit() {
			if (!inPage || host.clientWidth < MIN_FIT_PX || host.clientHeight < MIN_FIT_PX) return;
			try {
				fit.fit();
				lastFit = { cols: term.cols, rows: term.rows };
			} catch {
				// A host without a layout yet; the next size change fits it.
			}
		}
	};
}
