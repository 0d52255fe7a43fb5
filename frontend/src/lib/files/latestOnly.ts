// Numbers each request per key so that an answer arriving after a newer request for the same key
// is recognised and dropped (a slow listing must not overwrite a fresher one).
export class LatestOnly {
	#seq = new Map<string, number>();

	/** Starts a request for `key`; the answer counts when `isLatest` says so. */
	begin(key: string): number {
		const n = (this.#seq.get(key) ?? 0) + 1;
		this.#seq.set(key, n);
		return n;
	}

	isLatest(key: string, n: number): boolean {
		return this.#seq.get(key) === n;
	}
}
