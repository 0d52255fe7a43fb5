// The live token counter under a working agent: the screen's own figure when it shows one,
// otherwise an estimate from the text seen on its screen meanwhile (four characters a token). The
// figure never goes down while the agent works, and the shown number counts up to it in an eased
// step instead of jumping; once the agent rests it starts again from nothing.
import { untrack } from 'svelte';

const EASE_MS = 450;

export class TokenCounter {
	#screenFigure = 0;
	#counted = new Set<string>();
	#chars = 0;
	#counter = $state(0);
	#shown = $state(0);
	#approximate = $state(false);

	/** The figure reached, 0 before any. */
	get counter(): number {
		return this.#counter;
	}

	/** The number drawn now: the figure, or a step of the count up to it. */
	get shown(): number {
		return this.#shown;
	}

	/** The figure is an estimate rather than the screen's. */
	get approximate(): boolean {
		return this.#approximate;
	}

	/** Takes the screen's activity `lines` and its own `figure` while `active`; a rest resets. */
	take(lines: readonly string[], figure: number, active: boolean): void {
		if (!active) {
			this.#screenFigure = this.#chars = this.#counter = this.#shown = 0;
			this.#counted = new Set();
			return;
		}
		this.#screenFigure = Math.max(this.#screenFigure, figure);
		for (const line of lines) {
			const t = line.trim();
			if (t && !this.#counted.has(t)) {
				this.#counted.add(t);
				this.#chars += t.length + 1;
			}
		}
		const next = Math.max(this.#screenFigure, Math.round(this.#chars / 4));
		if (next > this.#counter) this.#counter = next;
		this.#approximate = this.#counter > this.#screenFigure;
	}

	/**
	 * Counts the shown number up to the figure over a few frames; run from an effect, so a new
	 * figure restarts the count from where it stands. Answers the clean-up that stops it.
	 */
	ease(): (() => void) | undefined {
		const target = this.#counter;
		const from = untrack(() => this.#shown);
		if (target <= from) {
			this.#shown = target;
			return;
		}
		const start = performance.now();
		let frame = 0;
		const step = (now: number) => {
			const t = Math.min(1, (now - start) / EASE_MS);
			this.#shown = Math.round(from + (target - from) * (1 - (1 - t) ** 3));
			if (t < 1) frame = requestAnimationFrame(step);
		};
		frame = requestAnimationFrame(step);
		return () => cancelAnimationFrame(frame);
	}
}
