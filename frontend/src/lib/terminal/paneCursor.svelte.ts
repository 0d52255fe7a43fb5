// Whether a pane's cursor shows right now, for the class on its host. The cursor blinks by that
// class: the emulator's own blinking is a CSS animation, which keeps the web view repainting every
// frame and costs a core in software rendering; this costs two small repaints per 1.2 s, and none
// once it has stopped.
import { CursorBlink } from './cursorBlink';

export class PaneCursor {
	#off = $state(false);
	readonly #blink = new CursorBlink((off) => (this.#off = off));

	/** True while the blink has the cursor hidden. */
	get off(): boolean {
		return this.#off;
	}

	/** Blinks from now on (focus gained in a shown pane) or stops, shown. */
	set(on: boolean): void {
		this.#blink.set(on);
	}

	/** A key was typed: the cursor shows at once and blinks again for the full timeout. */
	wake(): void {
		this.#blink.wake();
	}
}
