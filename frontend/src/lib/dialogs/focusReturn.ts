// Dialogs, menus and the palette take the keyboard while they are open. When the last of them
// closes and has left the focus nowhere (on the page's body, or inside the overlay that is
// fading out), the focus goes back to where it was before the first of them opened: the
// terminal, the editor or the tree the person was in. An action that put the focus somewhere
// itself (a file opened in the editor) keeps it there.

/** What an overlay's elements carry, so that focus inside them does not count as a place. */
export const OVERLAY_ATTRIBUTE = 'data-overlay';
const OVERLAY = `[${OVERLAY_ATTRIBUTE}]`;

export interface FocusTarget {
	readonly isConnected: boolean;
	closest(selector: string): unknown;
	focus(options?: { preventScroll?: boolean }): void;
}

export interface FocusDocument {
	readonly activeElement: FocusTarget | null;
	readonly body: unknown;
}

export class FocusReturn {
	#doc: () => FocusDocument;
	#open = 0;
	#to: FocusTarget | null = null;

	constructor(doc: () => FocusDocument) {
		this.#doc = doc;
	}

	/** An overlay opened; the returned function is its closing (a second call does nothing). */
	hold(): () => void {
		if (this.#open++ === 0) this.#to = this.#place(this.#doc().activeElement);
		let closed = false;
		return () => {
			if (closed) return;
			closed = true;
			if (--this.#open === 0) this.#give();
		};
	}

	/** Where the focus goes back once the open overlays close, when `el` is inside one of them. */
	returnsTo(el: FocusTarget): FocusTarget | null {
		return this.#open > 0 && el.closest(OVERLAY) !== null ? this.#to : null;
	}

	#place(el: FocusTarget | null): FocusTarget | null {
		if (!el || el === this.#doc().body || el.closest(OVERLAY) !== null) return null;
		return el;
	}

	#give(): void {
		const to = this.#to;
		this.#to = null;
		const doc = this.#doc();
		const now = doc.activeElement;
		const lost = !now || now === doc.body || now.closest(OVERLAY) !== null;
		if (lost && to?.isConnected) to.focus({ preventScroll: true });
	}
}

/** The page's one instance: every overlay of the page holds it while open. */
export const focusReturn = new FocusReturn(() => document as unknown as FocusDocument);
