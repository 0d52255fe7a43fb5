// Whether the conversation list follows its end, and moving it there. The list follows the end
// until the user leaves it: by wheel or keys upwards, or by dragging the scroll bar or a selection
// up while the pointer is held on it. It moves only when its content or its box changed size, and
// never under a held pointer: a press and its release on different rows make no click (a path
// clicked while the list moved opened nothing, or the row that came under the pointer).

/** What of the list's element is read and set here. */
export interface Scroller {
	scrollTop: number;
	readonly scrollHeight: number;
	readonly clientHeight: number;
}

export class ListEnd {
	#stick = $state(true);
	#held = false;
	#owed = false;
	/** The list's heights when it was last put at its end; -1 when it must go there anew. */
	#height = -1;
	#view = -1;
	#list: () => Scroller | undefined;
	#near: number;

	/** `near`: how far from the end (px) the list still counts as at its end. */
	constructor(list: () => Scroller | undefined, near: number) {
		this.#list = list;
		this.#near = near;
	}

	get stick(): boolean {
		return this.#stick;
	}

	/** Follow the end (again); the next `follow` goes there even when nothing changed. */
	set stick(on: boolean) {
		this.#stick = on;
		if (on) this.#height = -1;
	}

	/** The user scrolls up by wheel or key: the list leaves its end when it has anywhere to go. */
	leave(): void {
		const el = this.#list();
		if (el && el.scrollHeight > el.clientHeight + this.#near) this.#stick = false;
	}

	/**
	 * A scroll event, `top` now and `before` at the last one. Near the end the list follows it;
	 * moved up while the pointer is held (the scroll bar, a selection), it stops.
	 */
	scrolled(top: number, before: number): void {
		const el = this.#list();
		if (!el) return;
		if (el.scrollHeight - top - el.clientHeight <= this.#near) this.#stick = true;
		else if (this.#held && top < before) this.#stick = false;
	}

	/** The primary button went down on the list. */
	press(): void {
		this.#held = true;
	}

	/** The button went up. A move held back follows once the click of this release was handled. */
	release(): void {
		this.#held = false;
		if (!this.#owed) return;
		this.#owed = false;
		setTimeout(() => this.follow(), 0);
	}

	/** Puts the list at its end when it follows it and its size changed; true when it moved. */
	follow(): boolean {
		const el = this.#list();
		if (!el || !this.#stick) return false;
		if (this.#held) {
			this.#owed = true;
			return false;
		}
		// Nothing grew or shrank since the list was put at its end: a scroll made since (the page
		// bringing a focused or clicked element into view) stays where it is.
		if (el.scrollHeight === this.#height && el.clientHeight === this.#view) return false;
		el.scrollTop = el.scrollHeight;
		this.#height = el.scrollHeight;
		this.#view = el.clientHeight;
		return true;
	}
}
