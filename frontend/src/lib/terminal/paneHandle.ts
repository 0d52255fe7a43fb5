// What the page asks of a mounted terminal pane. The pane implements these methods and registers
// itself in `Sessions.panes` under its session id while it is mounted.
import type { Theme } from '../theme/theme';

export interface TerminalPaneHandle {
	setTheme(theme: Theme): void;
	setFontSize(size: number): void;
	/** Fits the terminal to its box at once (after a layout change or a restore). */
	refitNow(): void;
	focusTerm(): void;
	/** The scrollback as text, for the stored session. */
	getHistory(): string;
}
