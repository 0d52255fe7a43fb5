// The texts the store kept back from a restored session, fetched one by one: the terminal
// histories, and the drafts of tabs not shown. The store answers the session without them (they
// are most of its size) and each by its index afterwards, so the page is restored before they
// cross: the shown terminal's history first, the rest as their panes appear, each draft when its
// tab is shown. Fetches run one at a time, in the order they were first asked for.

export type FetchKeptBack = (index: number) => Promise<unknown>;

export class KeptBackTexts {
	readonly #fetch: FetchKeptBack;
	readonly #bytes: readonly number[];
	readonly #texts = new Map<number, Promise<string>>();
	readonly #released = new Set<number>();
	#queue: Promise<unknown> = Promise.resolve();

	/** `bytes` holds each text's stored length; an empty one is never fetched. */
	constructor(fetch: FetchKeptBack, bytes: readonly number[]) {
		this.#fetch = fetch;
		this.#bytes = bytes;
	}

	get count(): number {
		return this.#bytes.length;
	}

	/** The stored text at `index`; a fetch that failed is tried again by the next call. */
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

	/** A text now in its pane or document is not kept here as well. */
	release(index: number): void {
		this.#texts.delete(index);
		this.#released.add(index);
	}

	/** Asks for every text not asked for yet (nor released), after those already asked for. */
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
