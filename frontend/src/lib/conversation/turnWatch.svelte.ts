// Each running agent session's transcript, read by one reader (`TranscriptFeed`) that feeds both
// where the session's turn stands (the stall badge and the quit question ask whether a turn is
// under way, for every session, whether or not its conversation is on screen) and the session's
// conversation view while it shows. A pass (the page runs one every second) reads each running
// session's transcript on; a conversation on screen has its reader read on the view's own
// cadence instead. A session whose terminal is idle and whose conversation is not shown is
// forgotten.
import { SvelteMap } from 'svelte/reactivity';
import { TranscriptFeed, type ReadArgs, type ReaderView, type TranscriptChunk } from './transcriptFeed.svelte';
import type { Turn } from './turnState';

export const TURN_PASS_MS = 1000;

/** A session as the watch needs it. */
export interface WatchedSession {
	id: number;
	agent: string | null;
	agentSessionId: string | null;
	cwd: string;
	/** The agent's own folder when it is not `cwd`: its transcript is read under it. */
	agentCwd?: string;
	status: 'idle' | 'working' | 'waiting';
}

export interface TurnWatchDeps {
	/** Every terminal session. */
	sessions(): readonly WatchedSession[];
	/** Whether the session's conversation can be read (false once its transcript was found unreadable). */
	readable(id: number): boolean;
	read(args: ReadArgs): Promise<TranscriptChunk | null>;
	/** The session can have no transcript here: a null answer, or reads that kept failing. */
	unavailable?(id: number): void;
	now?(): number;
	/** Resolves once the view has painted (the earlier lines of a long first read wait for it). */
	painted?(): Promise<void>;
}

type Entry = {
	feed: TranscriptFeed;
	/** The session's conversation view while it is on screen. */
	shown: ReaderView | null;
	/** The key the reader gave up on: no transcript can be read for that session. */
	dead: string;
};

const AGENTS = new Set(['claude', 'codex']);

export class TurnWatch {
	#entries = new SvelteMap<number, Entry>();
	readonly #deps: TurnWatchDeps;

	constructor(deps: TurnWatchDeps) {
		this.#deps = deps;
	}

	/** The session's turn as last read; null while nothing is known of it. */
	turn(id: number): Turn | null {
		return this.#entries.get(id)?.feed.turn ?? null;
	}

	/**
	 * The reader of a session whose conversation is on screen, reading on the view's cadence until
	 * `hide`; it follows the session the terminal runs now.
	 */
	show(id: number, view: ReaderView): TranscriptFeed {
		const entry = this.#entry(id);
		entry.shown = view;
		void this.#follow(id, entry);
		return entry.feed;
	}

	/** The session's conversation left the screen: its reader goes back to the passes. */
	hide(id: number, feed: TranscriptFeed): void {
		const entry = this.#entries.get(id);
		if (!entry || entry.feed !== feed) return;
		entry.shown = null;
		entry.feed.setTimed(false);
	}

	/** One pass over the sessions; resolves when its reads have answered. */
	async sync(): Promise<void> {
		const reads: Promise<void>[] = [];
		const seen = new Set<number>();
		for (const s of this.#deps.sessions()) {
			const entry = this.#entries.get(s.id);
			if (!entry && (s.status === 'idle' || !this.#readable(s))) continue;
			if (entry && !entry.shown && (s.status === 'idle' || !this.#readable(s))) continue;
			seen.add(s.id);
			const own = entry ?? this.#entry(s.id);
			reads.push(this.#follow(s.id, own, s));
		}
		for (const [id, entry] of [...this.#entries]) {
			if (seen.has(id) || entry.shown) continue;
			entry.feed.stop();
			this.#entries.delete(id);
		}
		await Promise.all(reads);
	}

	#readable(s: WatchedSession): boolean {
		return !!s.agent && AGENTS.has(s.agent) && !!s.agentSessionId && this.#deps.readable(s.id);
	}

	#entry(id: number): Entry {
		let entry = this.#entries.get(id);
		if (entry) return entry;
		const made: Entry = {
			shown: null,
			dead: '',
			feed: new TranscriptFeed({
				read: (args) => this.#deps.read(args),
				busy: () => made.shown?.busy() ?? false,
				onAppend: (items, from) => made.shown?.onAppend(items, from),
				onUnavailable: () => {
					made.dead = made.feed.key;
					this.#deps.unavailable?.(id);
				},
				now: this.#deps.now,
				painted: this.#deps.painted
			})
		};
		entry = made;
		this.#entries.set(id, entry);
		return entry;
	}

	// Points the reader at the session the terminal runs now and, off screen, reads it on.
	#follow(id: number, entry: Entry, session = this.#deps.sessions().find((s) => s.id === id)): Promise<void> {
		const ok = !!session && this.#readable(session);
		const agent = ok ? session.agent : null;
		const sessionId = ok ? session.agentSessionId : null;
		const cwd = ok ? (session.agentCwd ?? session.cwd) : null;
		const key = agent && sessionId ? `${agent}|${sessionId}|${cwd ?? ''}` : '';
		if (key && key === entry.dead) return Promise.resolve();
		const shown = entry.shown !== null;
		entry.feed.follow(agent, sessionId, cwd, shown);
		if (!key || shown) return Promise.resolve();
		// A restart has read at once: this is that read; otherwise it reads on now.
		return entry.feed.poll(true);
	}
}
