// Each running agent session's turn, read from its transcript in the background whether or not
// its conversation is on screen: the stall badge and the quit question ask whether a turn is
// under way, for every session. A pass (the page runs one every second) reads what each
// session's transcript gained since the last one; a session whose terminal is idle is forgotten.
import { modelTail } from './tailFirst';
import type { ReadArgs, TranscriptChunk } from './transcriptFeed.svelte';
import { ingestTranscriptLines, type TranscriptModel } from './transcriptModel';
import { turnPhase, type Turn } from './turnState';

export const TURN_PASS_MS = 1000;

/** A session as the watch needs it. */
export interface WatchedSession {
	id: number;
	agent: string | null;
	agentSessionId: string | null;
	cwd: string;
	status: 'idle' | 'working' | 'waiting';
}

export interface TurnWatchDeps {
	/** Every terminal session. */
	sessions(): readonly WatchedSession[];
	/** Whether the session's conversation can be read (false once its view found no transcript). */
	readable(id: number): boolean;
	read(args: ReadArgs): Promise<TranscriptChunk | null>;
	now?(): number;
}

type Entry = {
	key: string;
	offset: number | null;
	model: TranscriptModel | null;
	/** Reading stopped: this session has no transcript here. */
	dead: boolean;
	inFlight: boolean;
	shape: string;
};

const AGENTS = new Set(['claude', 'codex']);

export class TurnWatch {
	#turns = $state<Record<number, Turn>>({});
	#entries = new Map<number, Entry>();
	readonly #deps: TurnWatchDeps;

	constructor(deps: TurnWatchDeps) {
		this.#deps = deps;
	}

	/** The session's turn as last read; null while nothing is known of it. */
	turn(id: number): Turn | null {
		return this.#turns[id] ?? null;
	}

	/** One pass over the sessions; resolves when its reads have answered. */
	async sync(): Promise<void> {
		const reads: Promise<void>[] = [];
		const seen = new Set<number>();
		for (const s of this.#deps.sessions()) {
			if (s.status === 'idle' || !s.agent || !AGENTS.has(s.agent) || !s.agentSessionId || !this.#deps.readable(s.id)) continue;
			seen.add(s.id);
			const key = `${s.agent}|${s.agentSessionId}|${s.cwd}`;
			let entry = this.#entries.get(s.id);
			if (!entry || entry.key !== key) {
				entry = { key, offset: null, model: null, dead: false, inFlight: false, shape: '' };
				this.#entries.set(s.id, entry);
				delete this.#turns[s.id];
			}
			if (!entry.dead && !entry.inFlight)
				reads.push(this.#read(s.id, entry, { agent: s.agent, sessionId: s.agentSessionId, cwd: s.cwd, offset: entry.offset }));
		}
		for (const id of [...this.#entries.keys()]) {
			if (seen.has(id)) continue;
			this.#entries.delete(id);
			delete this.#turns[id];
		}
		await Promise.all(reads);
	}

	async #read(id: number, entry: Entry, args: ReadArgs): Promise<void> {
		entry.inFlight = true;
		try {
			for (;;) {
				const chunk = await this.#deps.read({ ...args, offset: entry.offset });
				if (this.#entries.get(id) !== entry) return;
				if (chunk === null) {
					entry.dead = true;
					delete this.#turns[id];
					return;
				}
				if (!chunk.found) return;
				if (chunk.reset || !entry.model) {
					// Only the last turn matters: the model of a first read starts at a turn near its end.
					entry.model = modelTail(args.agent, chunk.lines).model;
					entry.shape = '';
				} else ingestTranscriptLines(entry.model, args.agent, chunk.lines);
				entry.offset = chunk.offset;
				this.#settle(id, entry, entry.model);
				if (!chunk.truncated) return;
			}
		} catch {
			// A failed read is tried again on the next pass.
		} finally {
			entry.inFlight = false;
		}
	}

	// Lines that change nothing in the conversation (the agents' own bookkeeping, a retry of a
	// request that failed) leave the turn as quiet as it was.
	#settle(id: number, entry: Entry, model: TranscriptModel): void {
		const shape = `${model.seq}|${model.open.size}|${model.pending.size}`;
		if (shape === entry.shape && this.#turns[id]) return;
		entry.shape = shape;
		const now = this.#deps.now ? this.#deps.now() : Date.now();
		this.#turns[id] = { phase: turnPhase(model.items, model.open.size), changedAt: now };
	}
}
