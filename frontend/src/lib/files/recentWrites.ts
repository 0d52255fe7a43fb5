// The page's own disk writes, so that the change events they cause are not taken for changes
// made outside. A path counts as the page's own for 1.5 s after it was noted.

export const OWN_WRITE_MS = 1500;
export const FORGET_AFTER_MS = 10_000;

export class RecentWrites {
	#at = new Map<string, number>();

	/** Notes that the page itself writes, renames or trashes these paths now. */
	note(paths: string | readonly string[], now = Date.now()): void {
		for (const path of typeof paths === 'string' ? [paths] : paths) this.#at.set(path, now);
	}

	/** Notes the paths before and again after `operation`, whether it succeeds or fails. */
	async around<T>(paths: string | readonly string[], operation: () => Promise<T>): Promise<T> {
		this.note(paths);
		try {
			return await operation();
		} finally {
			this.note(paths);
		}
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
