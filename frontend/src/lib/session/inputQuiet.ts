// Whether the person is using the page: the terminals a restore fills in the background wait for
// a quiet moment, each holding the page for a few hundred milliseconds, so that keys and clicks
// after a restore are not queued behind dozens of them.

const EVENTS = ['keydown', 'pointerdown', 'wheel'] as const;

export class InputQuiet {
	#last = -Infinity;
	#stop: (() => void) | null = null;
	readonly #now: () => number;

	constructor(now: () => number = () => performance.now()) {
		this.#now = now;
	}

	/** Notes the person's input on `target` from now on, until `stop`. */
	start(target: EventTarget | undefined = globalThis.window): void {
		if (this.#stop || !target) return;
		const note = () => void (this.#last = this.#now());
		const options = { capture: true, passive: true };
		for (const name of EVENTS) target.addEventListener(name, note, options);
		this.#stop = () => {
			for (const name of EVENTS) target.removeEventListener(name, note, options);
		};
	}

	stop(): void {
		this.#stop?.();
		this.#stop = null;
	}

	/** Resolves once no input came for `ms`: at once when none came in the last `ms`. */
	async quiet(ms: number): Promise<void> {
		for (let wait = this.#last + ms - this.#now(); wait > 0; wait = this.#last + ms - this.#now()) {
			await new Promise((later) => setTimeout(later, wait));
		}
	}
}
