// A terminal keeps showing its newest output until the person scrolls away from it. The emulator
// takes every scroll event of its viewport as the person's, and a long output after a clear of
// the scrollback (`clear; cat big`) makes one of its own: the browser clamps the viewport to the
// short buffer, the event comes after the output has grown again, and the emulator moves its view
// to the top and keeps it there. A view off the bottom with no wheel, pointer or scrolling key of
// the person's shortly before goes back to the bottom.

/**
 * How long after a wheel turn, a scrolling key or a released pointer a scroll counts as theirs:
 * the wheel's smooth scroll lasts 90 ms. Short, because a click to focus the terminal just before
 * typing `clear; cat big` must not count.
 */
export const INTENT_MS = 300;

export interface FollowView {
	atBottom(): boolean;
	scrollToBottom(): void;
}

/** The keys with which the emulator scrolls its view. */
export function isScrollKey(e: Pick<KeyboardEvent, 'key' | 'shiftKey'>): boolean {
	return e.shiftKey && (e.key === 'PageUp' || e.key === 'PageDown' || e.key === 'Home' || e.key === 'End');
}

export class FollowRule {
	readonly #view: FollowView;
	readonly #now: () => number;
	#intentAt = -Infinity;
	#pressed = false;
	// The person left the bottom and has not come back to it: their place is kept.
	#held = false;

	constructor(view: FollowView, now: () => number = () => performance.now()) {
		this.#view = view;
		this.#now = now;
	}

	get held(): boolean {
		return this.#held;
	}

	/** A wheel turn or a scrolling key of the person's. */
	intent(): void {
		this.#intentAt = this.#now();
	}

	/** A pointer pressed on the terminal (the scroll bar, a selection) or released. */
	press(down: boolean): void {
		if (!down && !this.#pressed) return;
		this.#pressed = down;
		this.intent();
	}

	/** After the view moved or output was parsed: puts a view nobody moved back at the bottom. */
	check(): void {
		if (this.#view.atBottom()) {
			this.#held = false;
			return;
		}
		if (this.#pressed || this.#now() - this.#intentAt <= INTENT_MS) {
			this.#held = true;
			return;
		}
		if (!this.#held) this.#view.scrollToBottom();
	}
}
