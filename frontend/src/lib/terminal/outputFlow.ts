// Output waiting in the page for the terminal emulator stays bounded. Each write counts as
// pending until the emulator's write callback says it has been parsed; above the high-water mark
// the channel is paused (the back end stops reading, so a flooding program blocks as it would in
// any terminal), and once the callbacks bring it under the low-water mark it is resumed.
// A reader of the emulator's buffer may hold the output for a moment: later writes wait, in
// order, and the buffer stays as it is once the emulator has parsed what it was given.

export const HIGH_WATER = 1 << 20;
export const LOW_WATER = 256 << 10;
// The emulator parses in slices of about 12 ms, but never splits one write: smaller writes keep
// a flood from holding the page (and other terminals' echo) for longer than that.
export const WRITE_CHUNK = 16 << 10;
/** The longest a hold waits for the emulator to parse what it was given. */
export const SETTLE_LIMIT_MS = 2000;

export interface FlowChannel {
	pause(): void;
	resume(): void;
}

/** The emulator side: `done` runs once the data has been parsed. */
export interface WriteSink {
	write(data: string, done: () => void): void;
}

export class OutputFlow {
	#pending = 0;
	#paused = false;
	#channel: FlowChannel | null = null;
	readonly #sink: WriteSink;
	readonly #high: number;
	readonly #low: number;

	readonly #chunk: number;
	// Writes given to the emulator and not parsed yet, and those waiting for that to reach none.
	#parsing = 0;
	#settled: (() => void)[] = [];
	// Output held back while a reader holds it; `#hold` tells each hold from an earlier one let go.
	#held: [string, number][] | null = null;
	#holds = 0;
	#hold = 0;

	constructor(sink: WriteSink, marks: { high?: number; low?: number; chunk?: number } = {}) {
		this.#sink = sink;
		this.#high = marks.high ?? HIGH_WATER;
		this.#low = marks.low ?? LOW_WATER;
		this.#chunk = marks.chunk ?? WRITE_CHUNK;
	}

	get pending(): number {
		return this.#pending;
	}

	get paused(): boolean {
		return this.#paused;
	}

	/** The channel output comes from now; a paused earlier one is let go. */
	setChannel(channel: FlowChannel | null): void {
		if (this.#paused) this.#channel?.resume();
		this.#paused = false;
		this.#channel = channel;
		this.#check();
	}

	/** Writes text that counts `weight` (its bytes) until it is parsed; while held, once let go. */
	write(text: string, weight = text.length): void {
		this.#pending += weight;
		if (this.#held) {
			this.#held.push([text, weight]);
			this.#check();
			return;
		}
		this.#give(text, weight);
		this.#check();
	}

	/**
	 * Holds later writes back until the answered function is called, and resolves once the
	 * emulator has parsed what it was given (or `limitMs` passed): until then its buffer changes
	 * no more. Held output still counts, so the channel pauses as it would.
	 */
	hold(limitMs = SETTLE_LIMIT_MS): Promise<() => void> {
		this.#held ??= [];
		this.#holds++;
		const hold = this.#hold;
		let done = false;
		const release = () => {
			if (done) return;
			done = true;
			if (hold === this.#hold && --this.#holds === 0) this.letGo();
		};
		if (this.#parsing === 0) return Promise.resolve(release);
		return new Promise((resolve) => {
			const timer = setTimeout(() => resolve(release), limitMs);
			this.#settled.push(() => {
				clearTimeout(timer);
				resolve(release);
			});
		});
	}

	/** Ends every hold at once (output that must not wait behind what is held, an ended shell). */
	letGo(): void {
		const held = this.#held;
		if (!held) return;
		this.#held = null;
		this.#holds = 0;
		this.#hold++;
		for (const [text, weight] of held) this.#give(text, weight);
		this.#check();
	}

	#give(text: string, weight: number): void {
		let left = weight;
		for (let at = 0; at < text.length; at += this.#chunk) {
			const end = Math.min(text.length, at + this.#chunk);
			// Each slice counts its share of the bytes; the last one what is left.
			const share = end === text.length ? left : Math.round((weight * (end - at)) / text.length);
			left -= share;
			this.#parsing++;
			this.#sink.write(text.slice(at, end), () => {
				this.#pending -= share;
				if (--this.#parsing === 0) for (const settled of this.#settled.splice(0)) settled();
				this.#check();
			});
		}
	}

	#check(): void {
		if (!this.#channel) return;
		if (!this.#paused && this.#pending > this.#high) {
			this.#paused = true;
			this.#channel.pause();
		} else if (this.#paused && this.#pending <= this.#low) {
			this.#paused = false;
			this.#channel.resume();
		}
	}
}
