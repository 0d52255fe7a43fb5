// The note-focus reveal: the editor card, laid over the whole main column, is uncovered by a clip
// running from the card's own height to the column's, and covered again when focus ends.
import type { Layout } from './layout.svelte';

export const REVEAL_MS = 300;
export const CLIP_DROP_MS = 340;
const EASING = 'cubic-bezier(0.2, 0.8, 0.2, 1)';

const clip = (fold: number) => `inset(0px 0px ${fold}px 0px round 16px)`;

export class NoteFocus {
	#fold = 0;
	#animation: Animation | null = null;
	#timer: ReturnType<typeof setTimeout> | null = null;

	constructor(
		private layout: Layout,
		private reducedMotion: () => boolean
	) {}

	/** A new animation cancels the pending end of the one before it. */
	#cancel(): void {
		this.#animation?.cancel();
		this.#animation = null;
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
	}

	#run(card: HTMLElement, from: number, to: number, done: () => void, endAfter: number): void {
		this.#cancel();
		const duration = this.reducedMotion() ? 0 : REVEAL_MS;
		if (typeof card.animate === 'function' && duration > 0) {
			this.#animation = card.animate([{ clipPath: clip(from) }, { clipPath: clip(to) }], {
				duration,
				easing: EASING,
				fill: 'forwards'
			});
		}
		this.#timer = setTimeout(
			() => {
				this.#timer = null;
				this.#animation?.cancel();
				this.#animation = null;
				done();
			},
			duration > 0 ? endAfter : 0
		);
	}

	/** Focus the note: expand the editor, then on the next frame measure and reveal. */
	enter(card: () => HTMLElement | null, column: () => HTMLElement | null): void {
		if (this.layout.noteFocus) return;
		this.layout.expandEditor();
		requestAnimationFrame(() => {
			const c = card();
			const col = column();
			if (!c || !col) return;
			this.#fold = Math.max(0, col.getBoundingClientRect().height - c.getBoundingClientRect().height);
			this.layout.enterNoteFocus();
			this.#run(c, this.#fold, 0, () => {}, CLIP_DROP_MS);
		});
	}

	/** Leave focus: the veil goes at once, the clip runs back, and then the card returns. */
	leave(card: HTMLElement | null): void {
		if (!this.layout.noteFocus) return;
		this.layout.unfoldNote();
		if (!card) {
			this.layout.endNoteFocus();
			return;
		}
		this.#run(card, 0, this.#fold, () => this.layout.endNoteFocus(), REVEAL_MS);
	}

	/** The active tab is no note any more: both flags go at once, without animation. */
	drop(): void {
		this.#cancel();
		this.layout.endNoteFocus();
	}
}
