// A chat message typed into an agent's terminal, and the keys that follow it. The agents read
// keys that arrive together as a paste, in which an Enter is a new line of the text rather than
// a send: a codex still starting up reads nothing for a second or two, and then takes the text
// and the Enter written 250 ms after it in one read, leaving the message unsent in its input.
// So the Enter is written on its own once the agent shows the text in its input, and keys sent
// meanwhile wait for it, in the order they were sent.
import { reportError } from '../log/log';
import { messageText } from './inputRules';

/** The least time between a message and its Enter. */
export const MESSAGE_ENTER_MS = 250;
/** How long the Enter waits for the agent to show the text; then it is written all the same. */
export const ECHO_WAIT_MS = 5000;
const POLL_MS = 30;
/** How much of the message's end is looked for on the screen. */
const KEY_CHARS = 16;
/** The placeholder an agent shows for a long paste instead of its text (claude, codex). */
const PASTED = '[Pasted';

const squeeze = (text: string) => text.replace(/[\s│┃]+/gu, '');

function count(haystack: string, needle: string): number {
	let n = 0;
	for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) n++;
	return n;
}

/**
 * Whether the screen `now` shows the message `text` that was typed when the screen was `before`:
 * its end (white space aside, as the agent wraps it) or a paste's placeholder stands on it once
 * more than before.
 */
export function messageEchoed(before: readonly string[], now: readonly string[], text: string): boolean {
	const last = text.split('\n').map(squeeze).filter(Boolean).at(-1) ?? '';
	const key = last.slice(-KEY_CHARS);
	const shown = (lines: readonly string[]) => {
		const screen = squeeze(lines.join(''));
		return (key ? count(screen, key) : 0) + count(screen, PASTED);
	};
	return shown(now) > shown(before);
}

export interface MessageInputDeps {
	/** Writes to the terminal; false once it has no shell. */
	write(data: string): boolean;
	/** The terminal's screen rows now; null while it has no screen to read (the Enter then keeps its least time). */
	screen(): string[] | null;
}

type Step = () => Promise<void> | void;

export class MessageInput {
	readonly #deps: MessageInputDeps;
	#steps: Step[] = [];
	#running = false;

	constructor(deps: MessageInputDeps) {
		this.#deps = deps;
	}

	/** Types a chat message, and Enter once the agent shows it; false when nothing was sent. */
	message(text: string): boolean {
		const data = messageText(text);
		if (data === null) return false;
		this.#push(async () => {
			const before = this.#deps.screen();
			if (!this.#deps.write(data)) return;
			await this.#echo(before, text);
			this.#deps.write('\r');
		});
		return true;
	}

	/** Writes keys: at once, or after the Enter of a message still waiting for it. */
	keys(data: string): void {
		this.#push(() => void this.#deps.write(data));
	}

	/**
	 * Waits until the agent shows the text, and then as long again as an Enter keeps from its
	 * text (codex takes an Enter soon after a burst of keys as a new line of a paste).
	 */
	async #echo(before: readonly string[] | null, text: string): Promise<void> {
		const start = Date.now();
		for (let now = this.#deps.screen(); before && now && !messageEchoed(before, now, text); now = this.#deps.screen()) {
			if (Date.now() - start >= ECHO_WAIT_MS) return;
			await sleep(POLL_MS);
		}
		await sleep(MESSAGE_ENTER_MS);
	}

	#push(step: Step): void {
		this.#steps.push(step);
		if (!this.#running) void this.#drain();
	}

	async #drain(): Promise<void> {
		this.#running = true;
		try {
			while (this.#steps.length) {
				// A step that does not wait runs at once, in the caller's turn.
				const waiting = this.#steps.shift()!();
				// One step that failed does not hold back the keys sent after it.
				if (waiting) await waiting.catch((error) => reportError('message input', error));
			}
		} finally {
			this.#running = false;
		}
	}
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
