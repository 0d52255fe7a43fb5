// The page's only way to the back end. Every failure reaches callers as one error string, the form
// the back end answers in; components turn it into text, they never parse Error objects.
import { currentBridge, type BridgeChannel, type ChannelOptions } from './bridge';
import { reportError } from '../log/log';

/** Error string given when the page runs outside the app and no bridge exists. */
export const NO_BRIDGE = 'no-bridge';

/**
 * Turns anything a call can fail with into text, in one of two forms. `message`, the error string
 * shown to the user: an Error as its message, nothing as "unknown error", any other value as JSON.
 * `log`, what helps in a log: an Error as "Name: message", only plain objects and arrays as JSON
 * (an object of a class as its own text), everything else as String() gives it.
 */
export function errorString(error: unknown, form: 'message' | 'log' = 'message'): string {
	if (typeof error === 'string') return error;
	if (error instanceof Error) return form === 'log' ? String(error) : error.message || error.name;
	if (form === 'message' && (error === null || error === undefined)) return 'unknown error';
	if (form === 'message' || isPlainData(error)) {
		try {
			const text = JSON.stringify(error);
			if (text !== undefined) return text;
		} catch {
			// a cycle or a BigInt: the plain text form below
		}
	}
	return String(error);
}

function isPlainData(value: unknown): boolean {
	if (Array.isArray(value)) return true;
	if (value === null || typeof value !== 'object') return false;
	const proto = Object.getPrototypeOf(value);
	return proto === Object.prototype || proto === null;
}

const calls = new Map<string, number>();

/** How many times the page called each command so far (the benchmarks read it). */
export function commandCalls(): Record<string, number> {
	return Object.fromEntries(calls);
}

/**
 * Calls a back-end command with camelCase arguments. Resolves with its value, with `null` for an
 * absent value (never a failure); rejects with the error string.
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | null> {
	const bridge = currentBridge();
	if (!bridge) throw NO_BRIDGE;
	calls.set(cmd, (calls.get(cmd) ?? 0) + 1);
	let value: unknown;
	try {
		value = await bridge.invoke(cmd, args ?? {});
	} catch (error) {
		throw errorString(error);
	}
	return value === undefined || value === null ? null : (value as T);
}

/** Calls a command whose failure changes nothing on screen (menu sync, unwatch, ...): a failure is only logged. */
export function invokeIgnored(cmd: string, args?: Record<string, unknown>): void {
	invoke(cmd, args).catch((error) => reportError(cmd, error));
}

/** Subscribes to an application event; the returned function unsubscribes. */
export function listen<T = unknown>(event: string, callback: (payload: T) => void): () => void {
	const bridge = currentBridge();
	if (!bridge) return () => {};
	return bridge.listen(event, (payload) => callback(payload as T));
}

/**
 * A message channel to pass as a command argument (`onData`, `onEvent`). Pieces arrive in order,
 * each as its own call. Outside the app it is an inert object, and the command call fails anyway.
 */
export function channel(onmessage: (piece: unknown) => void, options?: ChannelOptions): BridgeChannel {
	const bridge = currentBridge();
	if (!bridge) return { onmessage, pause() {}, resume() {} };
	return new bridge.Channel(onmessage, options);
}

/** Terminal bytes of a channel piece (shells hand them as Uint8Array or ArrayBuffer), else null. */
export function pieceBytes(piece: unknown): Uint8Array | null {
	if (piece instanceof Uint8Array) return piece;
	if (piece instanceof ArrayBuffer) return new Uint8Array(piece);
	return null;
}
