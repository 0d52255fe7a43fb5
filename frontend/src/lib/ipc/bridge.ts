// The shape of the bridge object that the desktop shell installs as `window.__KIVO__` before any
// page script runs. Outside the app (a plain browser, unit tests) it is absent.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface BridgeChannel {
	onmessage: (piece: unknown) => void;
	close?: () => void;
	/** Holds the channel's delivery (its producer waits once enough is queued), and lets it go. */
	pause(): void;
	resume(): void;
}

export interface ChannelOptions {
	text?: boolean;
}

export interface FileFilter {
	name: string;
	extensions: string[];
}

export interface OpenDialogOptions {
	directory?: boolean;
	multiple?: boolean;
	title?: string;
	defaultPath?: string;
	filters?: FileFilter[];
}

export interface SaveDialogOptions {
	title?: string;
	defaultPath?: string;
	filters?: FileFilter[];
}

export interface MessageDialogOptions {
	title?: string;
	message: string;
	kind?: 'info' | 'warning' | 'error';
	buttons?: 'ok' | 'okCancel' | 'yesNo';
	okLabel?: string;
	cancelLabel?: string;
}

export interface KivoBridge {
	platform: string;
	/** "flat" where the shell paints the page without compositing (no backdrop blur is drawn). */
	paint?: string;
	/** Resolves with the command's JSON value; rejects with the error string. */
	invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
	listen(event: string, callback: (payload: unknown) => void): () => void;
	/** `text`: byte pieces arrive as strings, decoded as UTF-8 by the back end ('' ends the output). */
	Channel: new (onmessage: (piece: unknown) => void, options?: ChannelOptions) => BridgeChannel;
	dialog: {
		open(options: OpenDialogOptions): Promise<string | string[] | null>;
		save(options: SaveDialogOptions): Promise<string | null>;
		message(options: MessageDialogOptions): Promise<boolean>;
	};
	window: {
		startDragging(): Promise<unknown> | void;
		toggleMaximize(): Promise<unknown> | void;
	};
}

declare global {
	interface Window {
		__KIVO__?: KivoBridge;
	}
}

let override: KivoBridge | null = null;

/** Replaces the bridge for tests; `null` goes back to the shell's own. */
export function useBridge(bridge: KivoBridge | null): void {
	override = bridge;
}

/** The bridge in use, or null outside the app. */
export function currentBridge(): KivoBridge | null {
	if (override) return override;
	const g = globalThis as { __KIVO__?: KivoBridge };
	return g.__KIVO__ ?? null;
}
