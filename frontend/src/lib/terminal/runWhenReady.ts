// Typing a command into a shell that is still starting up: wait until its output has settled,
// nudge it with an empty command until it answers, wait again, then type the command. A command
// of several lines is staged as a file first and sourced with one line; `typing` is told the
// line that will be typed as soon as it is known.
import { sourceLine } from './inputRules';

export interface ReadyTarget {
	hasSession(): boolean;
	/** Time of the last output, 0 before any. */
	lastOutputAt(): number;
	runCommand(command: string): void;
	/** Stores a script and answers its path (rejects when it cannot). */
	stage(script: string): Promise<string>;
}

const CHECK_MS = 50;
const NUDGES = 3;
const NUDGE_WAIT_MS = 1500;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function waitUntil(done: () => boolean, until: number): Promise<void> {
	while (!done() && Date.now() < until) await sleep(CHECK_MS);
}

export async function runCommandWhenReady(
	target: ReadyTarget,
	command: string,
	timeoutMs = 15_000,
	typing?: (line: string) => void
): Promise<void> {
	let line = command;
	if (command.includes('\n')) {
		try {
			line = sourceLine(await target.stage(command));
		} catch {
			// Typed line by line instead.
		}
	}
	typing?.(line);
	const deadline = Date.now() + timeoutMs;
	const quiet = (ms: number) => () => {
		const last = target.lastOutputAt();
		return target.hasSession() && last > 0 && Date.now() - last > ms;
	};
	await waitUntil(quiet(400), deadline);
	for (let i = 0; i < NUDGES && Date.now() < deadline; i++) {
		const mark = target.lastOutputAt();
		target.runCommand('');
		const until = Math.min(deadline, Date.now() + NUDGE_WAIT_MS);
		await waitUntil(() => target.lastOutputAt() !== mark, until);
		if (target.lastOutputAt() !== mark) break;
	}
	await waitUntil(quiet(250), deadline);
	target.runCommand(line);
}
