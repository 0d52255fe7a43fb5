// The text each file held when the page last read it whole or wrote it: a change event for a
// file that still holds it (a late event of the file's own making, a touch) is no change.

export class DiskTexts {
	#texts = new Map<string, string>();

	get(path: string): string | undefined {
		return this.#texts.get(path);
	}

	set(path: string, text: string): void {
		this.#texts.set(path, text);
	}

	delete(path: string): void {
		this.#texts.delete(path);
	}

	/** Files renamed or moved, as [old, new] pairs: each new path holds what its old one did. */
	move(pairs: readonly [string, string][]): void {
		for (const [old, next] of pairs) {
			const text = this.#texts.get(old);
			this.#texts.delete(old);
			if (text !== undefined) this.#texts.set(next, text);
		}
	}
}
