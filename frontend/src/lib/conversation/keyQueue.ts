// The composer's writes to the agent's terminal, in the order it made them. Some writes must keep
// a gap to the one before (an Escape and the backspace after it would read as Alt+Backspace sent
// together), and a later write must never overtake one still waiting for its gap: a chosen slash
// command typed before the backspace that clears the agent's input reached the agent as "//colou".

type Step = { run: () => void; ms: number };

export class KeyQueue {
	#steps: Step[] = [];
	#timer: ReturnType<typeof setTimeout> | null = null;
	#draining = false;
	#running = false;

	/** Whether a step waits its turn. */
	get busy(): boolean {
		return this.#timer !== null;
	}

	/**
	 * Runs `step` `ms` after the step queued before it has run, or `ms` from now when none waits;
	 * a step without a delay and with nothing waiting runs at once.
	 */
	push(step: () => void, ms = 0): void {
		this.#steps.push({ run: step, ms });
		if (!this.#timer) this.#next();
	}

	/**
	 * Keeps the next write back for `ms`: for a write the terminal makes on its own timer after the
	 * step running now (the Enter after a message), which a queued key must not overtake. Outside a
	 * running step it waits its turn like any other.
	 */
	holdNext(ms: number): void {
		const hold = { run: () => {}, ms };
		if (this.#running) this.#steps.unshift(hold);
		else this.push(hold.run, ms);
	}

	/** Drops the steps not yet run. */
	clear(): void {
		if (this.#timer) clearTimeout(this.#timer);
		this.#timer = null;
		this.#steps = [];
	}

	#next(): void {
		// A step may queue further steps: they wait for the loop that runs it.
		if (this.#timer || this.#draining) return;
		this.#draining = true;
		try {
			while (this.#steps.length && this.#steps[0].ms <= 0) this.#run(this.#steps.shift()!);
		} finally {
			this.#draining = false;
		}
		const step = this.#steps[0];
		if (!step || this.#timer) return;
		this.#timer = setTimeout(() => {
			this.#timer = null;
			this.#steps.shift();
			try {
				this.#run(step);
			} finally {
				this.#next();
			}
		}, step.ms);
	}

	#run(step: Step): void {
		const outer = this.#running;
		this.#running = true;
		try {
			step.run();
		} finally {
			this.#running = outer;
		}
	}
}

/** How long the Enter that picks an option of the agent's question follows its Down keys. */
export const ASK_ENTER_MS = 200;

/**
 * Answers the agent's question menu with the option at `index` (the menu starts on the first):
 * that many Down keys as one write, then Enter `ASK_ENTER_MS` later, both in turn with the queue's
 * other writes, so a key typed meanwhile follows the Enter.
 */
export function queueAskAnswer(queue: KeyQueue, respond: (keys: string) => void, index: number): void {
	if (index > 0) queue.push(() => respond('\x1b[B'.repeat(index)));
	queue.push(() => respond('\r'), ASK_ENTER_MS);
}
