// Which agent session runs in each terminal, asked of the terminal at most once per 750 ms per
// session (unless forced); a request while one is in flight gets that one's answer, and one that
// comes too soon is asked once the 750 ms have passed (the agent may name its new session just
// after the output that asked).
import { reportError } from '../log/log';
import type { AgentSession } from '../terminal/agentSession';
import { isAgentSessionId } from './payload';

export const REFRESH_GAP_MS = 750;

export interface AgentRefreshDeps {
	/** The terminal's answer; null when it has none or no live shell. */
	ask: (sessionId: number) => Promise<AgentSession | null>;
	/** Puts the answer into the session's record; answers whether agent or id changed. */
	apply: (sessionId: number, found: AgentSession) => boolean;
	changed: () => void;
	now?: () => number;
	/** Runs `run` after `ms` (setTimeout unless a test drives it). */
	later?: (run: () => void, ms: number) => void;
}

interface Entry {
	last: number;
	inFlight: Promise<AgentSession | null> | null;
	/** A request that came too soon waits for its turn. */
	queued: boolean;
}

export class AgentRefresh {
	#entries = new Map<number, Entry>();
	#deps: AgentRefreshDeps;

	constructor(deps: AgentRefreshDeps) {
		this.#deps = deps;
	}

	refresh(sessionId: number, force = false): Promise<AgentSession | null> {
		let entry = this.#entries.get(sessionId);
		if (!entry) {
			entry = { last: 0, inFlight: null, queued: false };
			this.#entries.set(sessionId, entry);
		}
		if (entry.inFlight) return entry.inFlight;
		const now = (this.#deps.now ?? Date.now)();
		if (!force && now - entry.last < REFRESH_GAP_MS) {
			this.#queue(sessionId, entry, entry.last + REFRESH_GAP_MS - now);
			return Promise.resolve(null);
		}
		entry.last = now;
		const own = entry;
		const run = this.#ask(sessionId).finally(() => {
			if (own.inFlight === run) own.inFlight = null;
		});
		entry.inFlight = run;
		return run;
	}

	#queue(sessionId: number, entry: Entry, ms: number): void {
		if (entry.queued) return;
		entry.queued = true;
		(this.#deps.later ?? ((run, wait) => void setTimeout(run, wait)))(() => {
			entry.queued = false;
			// A forgotten session asks nothing more. A queued refresh has no caller to hear how it
			// ended, and a failed ask already answers null: what comes here is a fault.
			if (this.#entries.get(sessionId) === entry)
				void this.refresh(sessionId).catch((error) => reportError('agent session refresh', error));
		}, ms);
	}

	async #ask(sessionId: number): Promise<AgentSession | null> {
		// A terminal that cannot be asked (its shell gone meanwhile) names no session: the next
		// refresh asks again.
		const found = await this.#deps.ask(sessionId).catch(() => null);
		if (!found || !isAgentSessionId(found.sessionId)) return null;
		if (this.#deps.apply(sessionId, found)) this.#deps.changed();
		return found;
	}

	/**
	 * Every given session at once, forced; a failure counts as no answer: the save that asks goes
	 * on with what each record holds.
	 */
	async refreshAll(sessionIds: readonly number[]): Promise<void> {
		await Promise.all(sessionIds.map((id) => this.refresh(id, true).catch(() => null)));
	}

	forget(sessionId: number): void {
		this.#entries.delete(sessionId);
	}
}
