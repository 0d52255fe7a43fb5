// What the page asks of a mounted terminal pane. The pane implements these methods and registers
// itself in `Sessions.panes` under its session id while it is mounted.
import type { Theme } from '../theme/theme';
import type { AgentSession } from './agentSession';
import type { Pause } from './bufferText';

/** How long after a chat message its Enter is written. */
export const MESSAGE_ENTER_MS = 250;

export interface TerminalPaneHandle {
	/** Types a command: line feeds become carriage returns and Enter follows. */
	runCommand(text: string): void;
	/** A chat message (bracketed paste when it has several lines), Enter 250 ms later. */
	sendMessage(text: string): boolean;
	sendKeys(data: string): boolean;
	/** The rows of the live screen, empty rows at both ends dropped. */
	screenLines(): string[];
	tailLines(n: number): string[];
	runCommandWhenReady(command: string, timeoutMs?: number): Promise<void>;
	setTheme(theme: Theme | string): void;
	setFontSize(size: number): void;
	/** Fits the terminal to its box at once (after a layout change or a restore). */
	refitNow(): void;
	focusTerm(): void;
	/** True while no shell runs in the pane. */
	isDead(): boolean;
	agentSession(): Promise<AgentSession | null>;
	respawn(): void;
	/** The scrollback as text, for the stored session. */
	getHistory(): string;
	/** The same, read in slices with `pause` between them (a save of many terminals). */
	readHistory(pause: Pause): Promise<string>;
	/** What `readHistory` reads after the restored history's rows; null once they left the buffer. */
	readHistoryAfterRestore?(pause: Pause): Promise<string | null>;
	/** Writes stored history back as plain text; keys typed meanwhile are dropped. */
	restoreHistory(text: string): Promise<void>;
	writeNotice(text: string): void;
	/** Lets the shell's output held for a restore through, once its history is written. */
	releaseOutput(): void;
	size(): { cols: number; rows: number };
}
