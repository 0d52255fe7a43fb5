// The page's own disk writes, so that the change events they cause are not taken for changes
// made outside. A path counts as the page's own for 1.5 s after it was noted. An operation run
// through `around` is also known while it is on its way: the events it causes can arrive before
// its answer, and a tab is judged only once the page has followed the operation (a renamed tab
// has its new path, a trashed one is closed).

export const OWN_WRITE_MS = 1500;
export const FORGET_AFTER_MS = 10_000;

export class RecentWrites {
	#at = new Map<string, number>();
	/** How many operations of `around` are on their way, per path. */
	#busy = new Map<string, number>();
	#waiters: { paths: readonly string[]; done: () => void }[] = [];

	/** Notes that the page itself writes, renames or trashes these paths now. */
	note(paths: string | readonly string[], now = Date.now()): void {
		for (const path of typeof paths === 'string' ? [paths] : paths) this.#at.set(path, now);
	}

	/**
	 * Notes the paths before and again after `operation`, whether it succeeds or fails. The
	 * operation includes what the page does about its answer (a tab that follows a rename), so
	 * that `settled` resolves only once that is done.
	 */
	async around<T>(paths: string | readonly string[], operation: () => Promise<T>): Promise<T> {
		const list = typeof paths === 'string' ? [paths] : [...paths];
		this.note(list);
		for (const path of list) this.#busy.set(path, (this.#busy.get(path) ?? 0) + 1);
		try {
			return await operation();
		} finally {
			this.note(list);
			for (const path of list) {
				const n = (this.#busy.get(path) ?? 1) - 1;
				if (n > 0) this.#busy.set(path, n);
				else this.#busy.delete(path);
			}
			this.#wake();
		}
	}

	/** Whether an operation of the page on the path is on its way. */
	busy(path: string): boolean {
		return this.#busy.has(path);
	}

	/** Resolves once no operation of the page on any of the paths is on its way. */
	settled(paths: readonly string[]): Promise<void> {
		if (!paths.some((p) => this.#busy.has(p))) return Promise.resolve();
		return new Promise((done) => this.#waiters.push({ paths, done }));
	}

	#wake(): void {
		const ready = this.#waiters.filter((w) => !w.paths.some((p) => this.#busy.has(p)));
		if (ready.length === 0) return;
		this.#waiters = this.#waiters.filter((w) => !ready.includes(w));
		for (const w of ready) w.done();
	}

	/** True when the page noted the path less than 1.5 s before `now`. */
	isOwn(path: string, now = Date.now()): boolean {
		const at = this.#at.get(path);
		return at !== undefined && now - at < OWN_WRITE_MS;
	}

	noted(path: string): number | undefined {
		return this.#at.get(path);
	}

	/** Forgets every note older than 10 s; the event batching calls it at the end of each batch. */
	prune(now = Date.now()): void {
		for (const [path, at] of this.#at) if (now - at > FORGET_AFTER_MS) this.#at.delete(path);
	}

	get size(): number {
		return this.#at.size;
	}
}
