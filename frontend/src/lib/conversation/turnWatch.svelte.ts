// Each running agent session's transcript, read by one reader (`TranscriptFeed`) that feeds both
// where the session's turn stands (the stall badge and the quit question ask whether a turn is
// under way, for every session, whether or not its conversation is on screen) and the session's
// conversation view while it is mounted. A pass (the page runs one every second) reads each
// running session's transcript on; a conversation on screen has its reader read on the view's
// own cadence instead. A session whose terminal is idle and whose view is not mounted is
// forgotten.
import { SvelteMap } from 'svelte/reactivity';
import { TranscriptFeed, type ReadArgs, type ReaderView, type TranscriptChunk } from './transcriptFeed.svelte';
import { hasTranscript } from './transcriptModel';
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
	/** The session's conversation view while it is mounted (it may be hidden behind the terminal). */
	shown: ReaderView | null;
	/** The view is on screen: its reader reads on the view's cadence. */
	visible: boolean;
	/** The key the reader gave up on: no transcript can be read for that session. */
	dead: string;
};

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
	 * The reader of a session whose conversation view is mounted, kept until `hide`; it follows
	 * the session the terminal runs now.
	 */
	show(id: number, view: ReaderView): TranscriptFeed {
		const entry = this.#entry(id);
		entry.shown = view;
		void this.#follow(id, entry);
		return entry.feed;
	}

	/** Whether the session's conversation is on screen: its reader reads on the view's cadence, else with the passes. */
	setVisible(id: number, visible: boolean): void {
		const entry = this.#entry(id);
		if (entry.visible === visible) return;
		entry.visible = visible;
		entry.feed.setTimed(visible);
	}

	/** The session's conversation view is gone: its reader goes back to the passes. */
	hide(id: number, feed: TranscriptFeed): void {
		const entry = this.#entries.get(id);
		if (!entry || entry.feed !== feed) return;
		entry.shown = null;
		entry.visible = false;
		entry.feed.setTimed(false);
	}

	/** One pass over the sessions; resolves when its reads have answered. */
	async sync(): Promise<void> {
		const reads: Promise<void>[] = [];
		const seen = new Set<number>();
		for (const s of this.#deps.sessions()) {
			const entry = this.#entries.get(s.id);
			const running = s.status !== 'idle' && this.#readable(s);
			// A reader no view holds goes with its session's run; a mounted view keeps its own.
			if (!running && !entry?.shown) continue;
			seen.add(s.id);
			reads.push(this.#follow(s.id, entry ?? this.#entry(s.id), s, running));
		}
		for (const [id, entry] of [...this.#entries]) {
			if (seen.has(id) || entry.shown) continue;
			entry.feed.stop();
			this.#entries.delete(id);
		}
		await Promise.all(reads);
	}

	#readable(s: WatchedSession): boolean {
		return hasTranscript(s.agent) && !!s.agentSessionId && this.#deps.readable(s.id);
	}

	#entry(id: number): Entry {
		let entry = this.#entries.get(id);
		if (entry) return entry;
		const made: Entry = {
			shown: null,
			visible: false,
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

	// Points the reader at the session the terminal runs now and, off screen, reads it on while
	// `readOn` (its session runs).
	#follow(id: number, entry: Entry, session = this.#deps.sessions().find((s) => s.id === id), readOn = true): Promise<void> {
		const ok = !!session && this.#readable(session);
		const agent = ok ? session.agent : null;
		const sessionId = ok ? session.agentSessionId : null;
		const cwd = ok ? (session.agentCwd ?? session.cwd) : null;
		const key = agent && sessionId ? `${agent}|${sessionId}|${cwd ?? ''}` : '';
		if (key && key === entry.dead) return Promise.resolve();
		entry.feed.follow(agent, sessionId, cwd, entry.visible);
		if (!key || entry.visible || !readOn) return Promise.resolve();
		// A restart has read at once: this is that read; otherwise it reads on now.
		return entry.feed.poll(true);
	}
}
