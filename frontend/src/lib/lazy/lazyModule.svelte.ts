// A part of the page that a fresh start does not show (the terminal, the conversation, the
// editor's documents) comes in a script chunk of its own, loaded on first use or in a pause after
// the first paint. `value` is null until the chunk has loaded; a load that failed may be tried
// again.
export class LazyModule<T> {
	#load: () => Promise<T>;
	#promise: Promise<T> | null = null;
	#value = $state.raw<T | null>(null);

	constructor(load: () => Promise<T>) {
		this.#load = load;
	}

	/** The loaded module; null until then. */
	get value(): T | null {
		return this.#value;
	}

	/** Loads the module once; every caller gets the same answer. */
	load(): Promise<T> {
		this.#promise ??= this.#load().then(
			(module) => (this.#value = module),
			(error: unknown) => {
				this.#promise = null;
				throw error;
			}
		);
		return this.#promise;
	}
}
