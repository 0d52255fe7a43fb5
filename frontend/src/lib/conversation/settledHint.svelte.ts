// The composer's hint (what the empty input says): a new one replaces the shown one only once it
// has held for `HINT_HOLD_MS`, so a phase that flickers does not make the hint flicker.

export const HINT_HOLD_MS = 400;

export class SettledHint {
	#shown = $state('');
	#timer: ReturnType<typeof setTimeout> | undefined;

	/** `first` shows at once: when the composer appears there is nothing to replace. */
	constructor(first: string) {
		this.#shown = first;
	}

	get shown(): string {
		return this.#shown;
	}

	/** The hint wanted now: it shows once wanted for `HINT_HOLD_MS`; a change back before cancels it. */
	want(next: string): void {
		clearTimeout(this.#timer);
		this.#timer = undefined;
		if (next !== this.#shown) this.#timer = setTimeout(() => (this.#shown = next), HINT_HOLD_MS);
	}

	dispose(): void {
		clearTimeout(this.#timer);
	}
}
