// Messages the composer sent that the transcript has not shown yet. They are drawn at the end of
// the conversation until their copy arrives (or for 30 s at most); texts sent in the last two
// minutes are remembered so their transcript copy does not seem to arrive a second time.
import type { Item } from './transcriptModel';

export const PENDING_LIFETIME_MS = 30_000;
export const SENT_MEMORY_MS = 120_000;

export type PendingMessage = { text: string; at: number };

export class PendingMessages {
	#pending: PendingMessage[] = [];
	#sent = new Map<string, number>();

	get list(): readonly PendingMessage[] {
		return this.#pending;
	}

	add(text: string, now: number): void {
		for (const [t, at] of this.#sent) if (now - at > SENT_MEMORY_MS) this.#sent.delete(t);
		this.#sent.set(text.trim(), now);
		// A second identical text within the same millisecond still gets its own key.
		const at = this.#pending.length && this.#pending[this.#pending.length - 1].at >= now ? this.#pending[this.#pending.length - 1].at + 1 : now;
		this.#pending = [...this.#pending, { text, at }];
	}

	/** Drops pending messages the transcript now shows; answers whether any went. */
	settle(items: readonly Item[]): boolean {
		if (!this.#pending.length) return false;
		const said = new Set(items.filter((i) => i.kind === 'user').map((i) => (i.kind === 'user' ? i.text.trim() : '')));
		const left = this.#pending.filter((p) => !said.has(p.text.trim()));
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
	}
}
