// Whether each terminal session is alive and getting on: when it last showed output, the 1 s
// clock its phase is measured against (starting, ready, gone), where its conversation's turn
// stands, and the network probes that tell a stalled agent from a busy one.
import type { SessionRecord, SessionStatus } from '../projects/types';
import type { Turn } from '../conversation/turnState';
import { NetworkProbes } from './probes.svelte';

/** An idle session silent for longer than this is "gone" for its conversation view. */
export const GONE_AFTER_MS = 12_000;

export type SessionPhase = 'starting' | 'ready' | 'gone';

export interface LivenessDeps {
	/** Every session of the open projects. */
	sessions: () => SessionRecord[];
	/** Whether the session offers a conversation, whose transcript tells its turn. */
	hasConversation: (session: SessionRecord) => boolean;
	/** Where the turn of a session's conversation stands; null while nothing is known of it. */
	turn?: (id: number) => Turn | null;
}

/** The turn of a conversation nothing is known of yet, for the stall: nothing under way. */
const NO_TURN: Turn = { phase: 'done', changedAt: 0 };

export class SessionLiveness {
	/** Sessions that have shown output since they started. */
	#hasOutput = $state<Record<number, boolean>>({});
	#lastOutputAt = $state<Record<number, number>>({});
	#lastActivityAt = $state<Record<number, number>>({});
	/** The 1 s clock that session phases are measured against (`tick`). */
	#pageClock = $state(Date.now());
	readonly probes: NetworkProbes;
	readonly #deps: LivenessDeps;

	constructor(deps: LivenessDeps) {
		this.#deps = deps;
		this.probes = new NetworkProbes({
			sessions: deps.sessions,
			lastActivityAt: (id) => this.#lastActivityAt[id],
			turn: (session) => {
				// A conversation not read yet has nothing under way; an agent silent at its prompt
				// waits for nothing, whatever its transcript ends on.
				if (!deps.hasConversation(session) || !session.agentSessionId) return null;
				const turn = this.turnOf(session) ?? NO_TURN;
				return { waitsForModel: turn.phase === 'model' && session.status === 'working', changedAtMs: turn.changedAt };
			}
		});
	}

	/** A session's pane reported its status: one at work counts as heard from now. */
	statusReported(id: number, status: SessionStatus): void {
		if (status !== 'idle') this.#lastOutputAt[id] = Date.now();
	}

	/** A session's pane showed output. */
	outputReported(id: number): void {
		const now = Date.now();
		this.#hasOutput[id] = true;
		this.#lastOutputAt[id] = now;
		this.#lastActivityAt[id] = now;
	}

	/** The 1 s clock that session phases are measured against. */
	tick(now = Date.now()): void {
		this.#pageClock = now;
	}

	/** The 5 s reachability probe of stalled agent sessions. */
	probeNetwork(): Promise<void> {
		return this.probes.probeNetwork();
	}

	/**
	 * Where the turn of a session with a conversation stands; null for a session without one, for
	 * an agent whose own session is not known, and for one whose transcript has not been read
	 * (none found yet, say): no transcript tells its turn, so it is judged by its terminal alone.
	 */
	turnOf(session: SessionRecord): Turn | null {
		if (!this.#deps.hasConversation(session) || !session.agentSessionId) return null;
		return this.#deps.turn?.(session.id) ?? null;
	}

	/** Whether the session's agent is waiting for a network that cannot be reached. */
	sessionStalled(session: SessionRecord): boolean {
		return this.probes.stalled(session);
	}

	sessionPhase(session: SessionRecord): SessionPhase {
		if (!this.#hasOutput[session.id]) return 'starting';
		if (session.status !== 'idle') return 'ready';
		return this.#pageClock - (this.#lastOutputAt[session.id] ?? 0) > GONE_AFTER_MS ? 'gone' : 'ready';
	}
}
