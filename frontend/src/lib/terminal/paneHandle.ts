// What the page asks of a mounted terminal pane, and the handle a pane builds from its parts. The
// pane registers the handle with `TerminalPanes` under its session id while it is mounted.
import type { Terminal } from '@xterm/xterm';
import { invoke } from '../ipc/invoke';
import type { Theme } from '../theme/theme';
import type { AgentSession } from './agentSession';
import { screenLines, tailLines, type Pause } from './bufferText';
import { MessageInput } from './messageInput';
import type { PaneOutput } from './paneOutput';
import type { PtySession } from './ptySession.svelte';
import { runCommandWhenReady } from './runWhenReady';
import type { StoredHistory } from './storedHistory';
import { terminalTheme } from './terminalThemes';

export interface TerminalPaneHandle {
	/** Types a command: line feeds become carriage returns and Enter follows. */
	runCommand(text: string): void;
	/** A chat message (bracketed paste when it has several lines), Enter once the agent shows it. */
	sendMessage(text: string): boolean;
	/** Keys, written after the Enter of a message still waiting for it. */
	sendKeys(data: string): boolean;
	/** The rows of the live screen, empty rows at both ends dropped. */
	screenLines(): string[];
	tailLines(n: number): string[];
	/** Types `command` once the shell is ready; `typing` is told the line it will type (a long one is staged and sourced). */
	runCommandWhenReady(command: string, timeoutMs?: number, typing?: (line: string) => void): Promise<void>;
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

/** What a mounted pane is made of, as its handle reaches it. */
export interface PaneParts {
	term(): Terminal | null;
	session: PtySession;
	output: PaneOutput;
	history: StoredHistory;
	visible(): boolean;
	refitNow(): void;
	writeNotice(text: string): void;
	respawn(): void;
}

export function paneHandle(pane: PaneParts): TerminalPaneHandle {
	const { session, history } = pane;
	const runCommand = (text: string) => session.runCommand(text);
	const screen = () => {
		const term = pane.term();
		return term ? screenLines(term.buffer.active, term.rows) : null;
	};
	const input = new MessageInput({
		write: (data) => {
			if (session.id === null) return false;
			session.write(data);
			return true;
		},
		screen
	});
	return {
		runCommand,
		sendMessage: (text) => session.id !== null && input.message(text),
		sendKeys(data) {
			if (session.id === null || !data) return false;
			input.keys(data);
			return true;
		},
		screenLines: () => screen() ?? [],
		tailLines: (n) => {
			const term = pane.term();
			return term ? tailLines(term.buffer.active, n) : [];
		},
		runCommandWhenReady: (command, timeoutMs, typing) =>
			runCommandWhenReady(
				{
					hasSession: () => session.id !== null,
					lastOutputAt: () => session.lastOutputAt,
					runCommand,
					stage: async (script) => {
						const path = await invoke<string>('pty_stage_launcher', { script });
						if (typeof path !== 'string') throw 'no path';
						return path;
					}
				},
				command,
				timeoutMs,
				typing
			),
		setTheme(name) {
			const term = pane.term();
			if (term) term.options.theme = terminalTheme(name);
		},
		setFontSize(size) {
			const term = pane.term();
			if (!term || term.options.fontSize === size) return;
			term.options.fontSize = size;
			// A hidden pane is fitted when it is shown, as after any change of the card's size: a
			// fit now would resize its shell, whose redrawn prompt would count as new output.
			if (pane.visible()) pane.refitNow();
		},
		focusTerm: () => pane.term()?.focus(),
		refitNow: () => pane.refitNow(),
		isDead: () => session.id === null,
		agentSession: () => session.agentSession(),
		respawn: () => pane.respawn(),
		getHistory: () => history.get(),
		readHistory: (pause) => history.read(pause),
		readHistoryAfterRestore: (pause) => history.readAfterRestore(pause),
		restoreHistory: (text) => history.restore(text),
		writeNotice: (text) => pane.writeNotice(text),
		releaseOutput: () => pane.output.release(),
		size: () => ({ cols: pane.term()?.cols ?? 0, rows: pane.term()?.rows ?? 0 })
	};
}
