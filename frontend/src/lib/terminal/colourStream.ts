// The live colour fix of a codex pane. A piece that ends inside what may be a codex sequence keeps
// that ending back until the next piece; when no further output comes within 50 ms the held
// characters are written as they are, so a prompt never waits for more output to appear.
import { colourFix } from './outputFilters';

export const CARRY_FLUSH_MS = 50;

export class ColourStream {
	#carry = '';
	#timer: ReturnType<typeof setTimeout> | null = null;
	readonly #emit: (text: string) => void;

	/** `emit` receives the held characters when they are flushed by the timer. */
	constructor(emit: (text: string) => void) {
		this.#emit = emit;
	}

	get carry(): string {
		return this.#carry;
	}

	/** The text to write now for one piece of output. */
	push(piece: string): string {
		this.#cancel();
		const { text, carry } = colourFix(this.#carry, piece);
		this.#carry = carry;
		if (carry) this.#timer = setTimeout(() => this.flush(), CARRY_FLUSH_MS);
		return text;
	}

	/** Writes the held characters out at once. */
	flush(): void {
		this.#cancel();
		const held = this.#carry;
		this.#carry = '';
		if (held) this.#emit(held);
	}

	/** Forgets the held characters (the shell has ended: nothing follows them). */
	drop(): void {
		this.#cancel();
		this.#carry = '';
	}

	#cancel(): void {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
	}
}
