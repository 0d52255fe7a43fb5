// The path of a pane's shell output to its emulator: codex's colour fix, the hold of a restored
// pane, the bounded flow into the emulator and the captured history, in that order.
import type { BridgeChannel } from '../ipc/bridge';
import { ColourStream } from './colourStream';
import { OutputCapture } from './outputCapture';
import { OutputFlow, type FlowChannel, type WriteSink } from './outputFlow';
import { OutputHold } from './outputHold';

/** The channel's flow control; a shell without it (an older back end) is never paused. */
export function flowOf(ch: BridgeChannel | null): FlowChannel | null {
	return ch && typeof ch.pause === 'function' && typeof ch.resume === 'function' ? ch : null;
}

export class PaneOutput {
	readonly history = new OutputCapture();
	#flow: OutputFlow | null = null;
	readonly #colours = new ColourStream((held) => this.#show(held, held.length));
	readonly #hold: OutputHold;
	readonly #codex: () => boolean;

	/** `holding`: a restored pane, whose output waits for its history; `channel` is the shell's now. */
	constructor(opts: { holding: boolean; codex: () => boolean; channel: () => BridgeChannel | null }) {
		this.#codex = opts.codex;
		this.#hold = new OutputHold(
			opts.holding,
			(text, weight) => this.#shown(text, weight),
			() => flowOf(opts.channel())
		);
	}

	/** From now on output goes to the emulator through `sink`. */
	open(sink: WriteSink): void {
		this.#flow = new OutputFlow(sink);
	}

	/** One piece of the shell's output. */
	push(text: string, weight: number): void {
		this.#show(this.#codex() ? this.#colours.push(text) : text, weight);
	}

	/** The channel output comes from now, null once the shell ended. */
	setChannel(ch: BridgeChannel | null): void {
		this.#flow?.setChannel(flowOf(ch));
	}

	/** The shell has ended: nothing follows a held colour sequence, and held output goes out. */
	end(): void {
		this.#colours.drop();
		this.#hold.release();
	}

	/** Lets the shell's output held for a restore through. */
	release(): void {
		this.#hold.release();
	}

	/** Ends every reader's hold: what follows must not wait behind what is held. */
	letGo(): void {
		this.#flow?.letGo();
	}

	/** A reader's stop to the buffer's changes: output is held until the emulator has parsed its own. */
	settle(): Promise<() => void> {
		return this.#flow ? this.#flow.hold() : Promise.resolve(() => {});
	}

	/** The pane is going away: what is carried or held is forgotten. */
	drop(): void {
		this.#colours.drop();
		this.#hold.drop();
	}

	#show(text: string, weight: number): void {
		if (text) this.#hold.push(text, weight);
	}

	#shown(text: string, weight: number): void {
		this.#flow?.write(text, weight);
		this.history.append(text);
	}
}
