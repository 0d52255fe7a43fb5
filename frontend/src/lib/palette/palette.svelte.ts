// Whether the quick-open palette is open and the query it opened with. The shortcuts and the
// top bar's search pill open it; the palette pane reads it and closes it.
export class Palette {
	#open = $state(false);
	#query = $state('');

	get open(): boolean {
		return this.#open;
	}

	get query(): string {
		return this.#query;
	}

	/** Opens the palette with `query` (">" lists the commands only). */
	show(query = ''): void {
		this.#open = true;
		this.#query = query;
	}

	close(): void {
		this.#open = false;
	}
}
