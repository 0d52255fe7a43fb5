// Messages the composer sent that the transcript has not shown yet. They are drawn at the end of
// the conversation until their copy arrives (or for 30 s at most); texts sent in the last two
// minutes are remembered so their transcript copy does not seem to arrive a second time.
// A copy is only a user item that arrived after the message was sent: an earlier "yes" does not
// settle the next one.
import type { Item } from './transcriptModel';

export const PENDING_LIFETIME_MS = 30_000;
export const SENT_MEMORY_MS = 120_000;
/** How far a transcript's time may lie before the send and still be the sent message's. */
const CLOCK_SLACK_MS = 1000;

export type PendingMessage = { text: string; at: number };
type Waiting = PendingMessage & { before: ReadonlySet<string> };

export class PendingMessages {
	#pending: Waiting[] = [];
	#sent = new Map<string, number>();
	/** User items that settled a message already; each settles one. */
	#claimed = new Set<string>();

	get list(): readonly PendingMessage[] {
		return this.#pending;
	}

	/** `known`: the items shown when the message was sent. */
	add(text: string, now: number, known: readonly Item[] = []): void {
		for (const [t, at] of this.#sent) if (now - at > SENT_MEMORY_MS) this.#sent.delete(t);
		this.#sent.set(text.trim(), now);
		// A second identical text within the same millisecond still gets its own key.
		const at =
			this.#pending.length && this.#pending[this.#pending.length - 1].at >= now ? this.#pending[this.#pending.length - 1].at + 1 : now;
		const before = new Set(known.filter((i) => i.kind === 'user').map((i) => i.id));
		this.#pending = [...this.#pending, { text, at, before }];
	}

	/** Drops pending messages the transcript now shows; answers whether any went. */
	settle(items: readonly Item[]): boolean {
		if (!this.#pending.length) return false;
		const users = items.filter((i) => i.kind === 'user');
		const left = this.#pending.filter((p) => {
			const copy = users.find(
				(i) => i.kind === 'user' && !this.#claimed.has(i.id) && arrivedAfter(i, p) && i.text.trim() === p.text.trim()
			);
			if (copy) this.#claimed.add(copy.id);
			return !copy;
		});
		if (left.length === this.#pending.length) return false;
		this.#pending = left;
		return true;
	}

	/** Drops pending messages older than their lifetime; answers whether any went. */
	expire(now: number): boolean {
		const left = this.#pending.filter((p) => now - p.at <= PENDING_LIFETIME_MS);
		if (left.length === this.#pending.length) return false;
		this.#pending = left;
		return true;
	}

	wasSent(text: string, now: number): boolean {
		const at = this.#sent.get(text.trim());
		return at !== undefined && now - at <= SENT_MEMORY_MS;
	}

	clear(): void {
		this.#pending = [];
		this.#sent.clear();
		this.#claimed.clear();
	}
}

function arrivedAfter(item: Item, p: Waiting): boolean {
	if (p.before.has(item.id)) return false;
	const at = item.at === null ? NaN : Date.parse(item.at);
	return Number.isNaN(at) || at >= p.at - CLOCK_SLACK_MS;
}
