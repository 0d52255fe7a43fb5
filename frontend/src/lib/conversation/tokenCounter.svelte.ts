// The live token counter under a working agent: the screen's own figure when it shows one,
// otherwise an estimate from the text seen on its screen meanwhile (four characters a token). The
// figure never goes down while the agent works, and the shown number counts up to it in an eased
// step instead of jumping; once the agent rests it starts again from nothing. Tokens arrive while
// the figure rises: a model call that hangs, a prompt waiting on the user or an interrupted turn
// leaves it where it was, and it then stops counting as arriving.
import { untrack } from 'svelte';

const EASE_MS = 450;
/** How long after the figure last rose tokens still count as arriving; the screen is read every 700 ms. */
export const ARRIVING_MS = 1600;

export class TokenCounter {
	#screenFigure = 0;
	#counted = new Set<string>();
	#chars = 0;
	#counter = $state(0);
	#shown = $state(0);
	#approximate = $state(false);
	#arriving = $state(false);
	#arrivingTimer: ReturnType<typeof setTimeout> | null = null;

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

	/** Tokens are arriving: the figure rose a moment ago. */
	get arriving(): boolean {
		return this.#arriving;
	}

	/** Takes the screen's activity `lines` and its own `figure` while `active`; a rest resets. */
	take(lines: readonly string[], figure: number, active: boolean): void {
		if (!active) {
			this.#screenFigure = this.#chars = this.#counter = this.#shown = 0;
			this.#counted = new Set();
			this.#settle();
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
		if (next > this.#counter) {
			this.#counter = next;
			this.#arriving = true;
			if (this.#arrivingTimer) clearTimeout(this.#arrivingTimer);
			this.#arrivingTimer = setTimeout(() => this.#settle(), ARRIVING_MS);
		}
		this.#approximate = this.#counter > this.#screenFigure;
	}

	/** Stops the timer of the arriving tokens. */
	dispose(): void {
		this.#settle();
	}

	#settle(): void {
		if (this.#arrivingTimer) clearTimeout(this.#arrivingTimer);
		this.#arrivingTimer = null;
		this.#arriving = false;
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
