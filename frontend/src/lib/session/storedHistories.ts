// The terminal histories of a restored session, asked for one by one. The store answers the
// session without them (they are most of its size) and each by its index afterwards, so the page
// is restored before they cross: the shown terminal's first, the rest as their panes appear.
// Fetches run one at a time, in the order they were first asked for. The drafts the store kept
// back are fetched the same way, each when its tab is shown.

export type FetchHistory = (index: number) => Promise<unknown>;

export class StoredHistories {
	readonly #fetch: FetchHistory;
	readonly #bytes: readonly number[];
	readonly #texts = new Map<number, Promise<string>>();
	readonly #released = new Set<number>();
	#queue: Promise<unknown> = Promise.resolve();

	/** `bytes` holds each history's stored length; an empty one is never fetched. */
	constructor(fetch: FetchHistory, bytes: readonly number[]) {
		this.#fetch = fetch;
		this.#bytes = bytes;
	}

	get count(): number {
		return this.#bytes.length;
	}

	/** The stored history at `index`; a fetch that failed is tried again by the next call. */
	text(index: number): Promise<string> {
		if (!(this.#bytes[index] > 0)) return Promise.resolve('');
		const known = this.#texts.get(index);
		if (known) return known;
		const text = this.#queue
			.then(() => this.#fetch(index))
			.then((answer) => {
				if (typeof answer !== 'string') throw 'session-history-gone';
				return answer;
			});
		// The queue only orders the fetches: a failure is the caller's, through `text`.
		this.#queue = text.catch(() => {});
		this.#texts.set(index, text);
		text.catch(() => {
			if (this.#texts.get(index) === text) this.#texts.delete(index);
		});
		return text;
	}

	/** A history now in its pane is not kept here as well. */
	release(index: number): void {
		this.#texts.delete(index);
		this.#released.add(index);
	}

	/** Asks for every history not asked for yet (nor released), after those already asked for. */
	fetchAll(): Promise<void> {
		const wanted = this.#bytes.map((_, i) => i).filter((i) => !this.#released.has(i));
		return Promise.allSettled(wanted.map((i) => this.text(i))).then(() => {});
	}
}

/**
 * The index of the stored session a restore shows in the project of `root`: the last one marked
 * active there, else its last one; -1 when it has none.
 */
export function shownSessionIndex(sessions: readonly { projectRoot: string; active: boolean }[], root: string | null): number {
	let active = -1;
	let last = -1;
	for (const [i, s] of sessions.entries()) {
		if (s.projectRoot !== root) continue;
		if (s.active) active = i;
		last = i;
	}
	return active >= 0 ? active : last;
}
