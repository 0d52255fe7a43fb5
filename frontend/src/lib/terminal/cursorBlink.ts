// The terminal cursor's blinking. It blinks while the terminal has the focus and stops, shown, 10 s
// after the last key, as the desktop's own text fields do (GTK's default blink timeout): an idle
// window then paints nothing, which matters most with a software-rendered page.

export const BLINK_MS = 600;
export const BLINK_TIMEOUT_MS = 10_000;

export class CursorBlink {
	#onChange: (off: boolean) => void;
	#wanted = false;
	#off = false;
	#timer: ReturnType<typeof setInterval> | null = null;

	/** `onChange(off)` is told each time the cursor is hidden or shown again. */
	constructor(onChange: (off: boolean) => void) {
		this.#onChange = onChange;
	}

	get blinking(): boolean {
		return this.#timer !== null;
	}

	/** Blinks from now on (focus gained) or stops, shown (focus lost, terminal hidden). */
	set(on: boolean): void {
		this.#wanted = on;
		this.#restart();
	}

	/** A key was typed: the cursor shows at once and blinks again for the full timeout. */
	wake(): void {
		if (this.#wanted) this.#restart();
	}

	#restart(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
		this.#show(false);
		if (!this.#wanted) return;
		const until = Date.now() + BLINK_TIMEOUT_MS;
		this.#timer = setInterval(() => {
			if (Date.now() < until) return this.#show(!this.#off);
			if (this.#timer !== null) clearInterval(this.#timer);
			this.#timer = null;
			this.#show(false);
		}, BLINK_MS);
	}

	#show(off: boolean): void {
		if (off === this.#off) return;
		this.#off = off;
		this.#onChange(off);
	}
}
