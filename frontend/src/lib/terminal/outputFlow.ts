// Output waiting in the page for the terminal emulator stays bounded. Each write counts as
// pending until the emulator's write callback says it has been parsed; above the high-water mark
// the channel is paused (the back end stops reading, so a flooding program blocks as it would in
// any terminal), and once the callbacks bring it under the low-water mark it is resumed.

export const HIGH_WATER = 1 << 20;
export const LOW_WATER = 256 << 10;
// The emulator parses in slices of about 12 ms, but never splits one write: smaller writes keep
// a flood from holding the page (and other terminals' echo) for longer than that.
export const WRITE_CHUNK = 16 << 10;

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

	/** Writes text that counts `weight` (its bytes) until it is parsed. */
	write(text: string, weight = text.length): void {
		this.#pending += weight;
		let left = weight;
		for (let at = 0; at < text.length; at += this.#chunk) {
			const end = Math.min(text.length, at + this.#chunk);
			// Each slice counts its share of the bytes; the last one what is left.
			const share = end === text.length ? left : Math.round((weight * (end - at)) / text.length);
			left -= share;
			this.#sink.write(text.slice(at, end), () => {
				this.#pending -= share;
				this.#check();
			});
		}
		this.#check();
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
