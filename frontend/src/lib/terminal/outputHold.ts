// A restored terminal's shell starts when its pane mounts, but its stored history may still be on
// its way from the store. Output that arrived first would land above the history: the prompt would
// sit at the top of the scrollback and the screen end without one. So a restored pane holds its
// shell's output until the history is written, then lets it through in order.

import { HIGH_WATER, type FlowChannel } from './outputFlow';

/** The longest a pane holds output for a history that never comes (a failed restore). */
export const HOLD_LIMIT_MS = 10_000;

export class OutputHold {
	#held: [string, number][] | null;
	#weight = 0;
	#paused: FlowChannel | null = null;
	readonly #pass: (text: string, weight: number) => void;
	readonly #channel: () => FlowChannel | null;
	readonly #high: number;
	#timer: ReturnType<typeof setTimeout> | null = null;

	/**
	 * `pass` takes output once it may be shown; `channel` is the shell's current channel, paused
	 * while more than `high` is held so a talkative shell waits in the back end, not in the page.
	 */
	constructor(
		holding: boolean,
		pass: (text: string, weight: number) => void,
		channel: () => FlowChannel | null,
		opts: { high?: number; limitMs?: number } = {}
	) {
		this.#pass = pass;
		this.#channel = channel;
		this.#high = opts.high ?? HIGH_WATER;
		this.#held = holding ? [] : null;
		if (holding) this.#timer = setTimeout(() => this.release(), opts.limitMs ?? HOLD_LIMIT_MS);
	}

	get holding(): boolean {
		return this.#held !== null;
	}

	/** Passes `text` on, or keeps it while holding. */
	push(text: string, weight: number): void {
		if (!this.#held) {
			this.#pass(text, weight);
			return;
		}
		this.#held.push([text, weight]);
		this.#weight += weight;
		if (!this.#paused && this.#weight > this.#high) {
			this.#paused = this.#channel();
			this.#paused?.pause();
		}
	}

	/** Forgets what is held (the pane is going away). */
	drop(): void {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
		this.#held = null;
		this.#weight = 0;
		this.#paused = null;
	}

	/** Lets everything held through, in order, and all later output at once. Idempotent. */
	release(): void {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
		const held = this.#held;
		if (!held) return;
		this.#held = null;
		this.#weight = 0;
		for (const [text, weight] of held) this.#pass(text, weight);
		// Resumed after the held output went to the emulator's flow, which pauses again if need be.
		this.#paused?.resume();
		this.#paused = null;
	}
}
