// The page's log sink and the forwarding of uncaught failures to it. Each report is one
// `frontend_log` call; a failing call is dropped, since there is nowhere left to report it.
import { errorString, invoke } from '../ipc/invoke';

export type LogLevel = 'error' | 'info';

export function frontendLog(level: LogLevel, message: string): void {
	// Dropped on failure: reporting the log's own failure would call it again, without end.
	invoke('frontend_log', { level, message }).catch(() => {});
}

/** The one place where failures inside extensions, listeners and timers are reported. */
export function reportError(context: string, error: unknown): void {
	frontendLog('error', `${context}: ${errorString(error)}`);
}

export interface UncaughtError {
	message?: string;
	filename?: string;
	lineno?: number;
	error?: unknown;
}

/** "<message> @ <file>:<line>" for an uncaught error of the window. */
export function describeUncaught(event: UncaughtError): string {
	let message = event.message ?? '';
	if (!message && event.error !== undefined) message = errorString(event.error);
	return `${message} @ ${event.filename ?? ''}:${event.lineno ?? 0}`;
}

/** "unhandled rejection: <reason>", the reason in the log form of `errorString`. */
export function describeRejection(reason: unknown): string {
	return `unhandled rejection: ${errorString(reason, 'log')}`;
}

interface ErrorTarget {
	// eslint-disable-next-line @typescript-eslint/no-explicit-any
	addEventListener(type: string, listener: (event: any) => void): void;
}

/**
 * Forwards every uncaught error and unhandled rejection of `target` to the log, then logs
 * "frontend up". The root layout calls it once when it mounts; the listeners stay for the life of
 * the page.
 */
export function installErrorForwarding(target: ErrorTarget, log = frontendLog): void {
	target.addEventListener('error', (event: UncaughtError) => log('error', describeUncaught(event)));
	target.addEventListener('unhandledrejection', (event: { reason: unknown }) => log('error', describeRejection(event.reason)));
	log('info', 'frontend up');
}
