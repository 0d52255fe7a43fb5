// Follows one agent session's transcript: polls `transcript_read` with the caller-kept offset and
// the file the last answer named, feeds each chunk into a fresh or growing model and publishes a
// copy of its items, with the turn they end on. A long transcript is read from its end; the part
// before it is read on request, a window at a time, and joined in front. The back end keeps no
// state between reads, so everything about the cursor lives here.
import { painted } from '../layout/afterPaint';
import { firstTurn, headModel, joinTail, modelTail, type Tail } from './tailFirst';
import { createTranscriptModel, ingestTranscriptLines, type Item, type TranscriptModel } from './transcriptModel';
import { turnPhase, type Turn } from './turnState';

export type TranscriptChunk = {
	found: boolean;
	path: string;
	offset: number;
	size: number;
	lines: string[];
	reset: boolean;
	truncated: boolean;
	/** Where the lines' part of the file begins; more of the transcript lies before it when above 0. */
	start?: number;
};

/**
 * `path`: the file the last answer named, read without locating it again; `before`: read the part
 * of that file just before this position (where the lines held begin) instead of what follows.
 */
export type ReadArgs = { agent: string; sessionId: string; cwd: string; offset: number | null; path?: string; before?: number };

/** What a conversation view tells the reader it shows: whether to read on the short cadence, and of new items. */
export interface ReaderView {
	busy(): boolean;
	onAppend(items: readonly Item[], from: number): void;
}

export const POLL_TICK_MS = 300;
export const CADENCE_BUSY_MS = 350;
export const CADENCE_IDLE_MS = 1000;
/** Consecutive failed reads after which the session is taken to have no readable transcript. */
export const FAILURES_TO_GIVE_UP = 8;

export interface FeedDeps {
	read(args: ReadArgs): Promise<TranscriptChunk | null>;
	/** True while the agent works or sent messages wait for their copy: the short cadence. */
	busy(): boolean;
	/** No transcript can exist for this session (null answer or too many failures). */
	onUnavailable(): void;
	/** New items arrived; `from` is the index of the first of them. */
	onAppend?(items: readonly Item[], from: number): void;
	now?(): number;
	/** Resolves when the view has painted what it holds now; the earlier lines of a long first read wait for it. */
	painted?(): Promise<void>;
}

// A hidden window paints no frames: the earlier lines come in after this at the latest.
const PAINT_WAIT_MS = 150;
// After the frame that drew the end: the page's own work queued from that frame (a task from its
// callbacks may run before whatever else waited on it) goes first.
const twoFrames = () => painted().then(() => painted());
// The earlier lines go in a few hundred at a time, for about a frame's share at most per task.
const SLICE_LINES = 200;
const SLICE_MS = 8;

export function sessionKey(agent: string | null, sessionId: string | null, cwd: string | null): string {
	return agent && sessionId ? `${agent}|${sessionId}|${cwd ?? ''}` : '';
}

export class TranscriptFeed {
	#items = $state.raw<Item[]>([]);
	#openCalls = $state(0);
	#loading = $state(false);
	#turn = $state.raw<Turn | null>(null);
	#key = $state('');
	/** Where the lines held begin in the file; null before the first chunk. */
	#start = $state<number | null>(null);
	#readingEarlier = $state(false);
	#deps: FeedDeps;
	#model: TranscriptModel = createTranscriptModel();
	#agent = '';
	#sessionId = '';
	#cwd = '';
	#path: string | null = null;
	// Lines held back from the start of what was read: those before its first turn, which belong
	// to the turn before; they go in with the part read before them.
	#orphans: readonly string[] = [];
	// Every restart raises the generation; an answer of an older generation is dropped.
	#generation = 0;
	#offset: number | null = null;
	#changedFrom = 0;
	#active = false;
	#inFlight = false;
	#lastPoll = -Infinity;
	#failures = 0;
	#timer: ReturnType<typeof setInterval> | null = null;
	#running: Promise<void> = Promise.resolve();
	#shape = '';

	constructor(deps: FeedDeps) {
		this.#deps = deps;
	}

	get items(): readonly Item[] {
		return this.#items;
	}
	/** True while the items hold only the end of a long first read, its earlier lines to follow. */
	get loading(): boolean {
		return this.#loading;
	}
	/** Tool calls whose result is not in the transcript yet. */
	get openCalls(): number {
		return this.#openCalls;
	}
	/** No item before this index changed with the last chunk (0 after a reset or a new session). */
	get changedFrom(): number {
		return this.#changedFrom;
	}
	get key(): string {
		return this.#key;
	}
	get following(): boolean {
		return this.#active;
	}
	/** Where the turn of the conversation stands; null while no transcript has been read. */
	get turn(): Turn | null {
		return this.#turn;
	}
	/** More of the conversation lies before the items held (`readEarlier` brings it). */
	get hasEarlier(): boolean {
		return this.#start !== null && this.#start > 0;
	}
	/** The part before the items is being read. */
	get readingEarlier(): boolean {
		return this.#readingEarlier;
	}

	/**
	 * Starts following a session, reading on its own timer (`timed`) or when `poll` is called;
	 * the same session again only switches the timer.
	 */
	follow(agent: string | null, sessionId: string | null, cwd: string | null, timed = true): void {
		const key = sessionKey(agent, sessionId, cwd);
		if (key === this.#key && (this.#active || key === '')) {
			this.setTimed(timed);
			return;
		}
		this.stop();
		this.#key = key;
		this.#agent = agent ?? '';
		this.#sessionId = sessionId ?? '';
		this.#cwd = cwd ?? '';
		this.#model = createTranscriptModel();
		this.#items = [];
		this.#changedFrom = 0;
		this.#openCalls = 0;
		this.#loading = false;
		this.#turn = null;
		this.#shape = '';
		this.#start = null;
		this.#path = null;
		this.#orphans = [];
		this.#offset = null;
		this.#failures = 0;
		this.#lastPoll = -Infinity;
		if (!key) return;
		this.#active = true;
		this.setTimed(timed);
		void this.poll(true);
	}

	/** Reads on the feed's own timer, or only when `poll` is called. */
	setTimed(timed: boolean): void {
		if (!this.#active || timed === (this.#timer !== null)) return;
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = timed ? setInterval(() => void this.poll(false), POLL_TICK_MS) : null;
	}

	/** Stops polling; an answer still on its way is dropped. */
	stop(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
		this.#active = false;
		this.#generation += 1;
		this.#inFlight = false;
		this.#loading = false;
		this.#readingEarlier = false;
	}

	#args(extra: { before?: number } = {}): ReadArgs {
		const args: ReadArgs = { agent: this.#agent, sessionId: this.#sessionId, cwd: this.#cwd, offset: this.#offset };
		if (this.#path !== null) args.path = this.#path;
		if (extra.before !== undefined) args.before = extra.before;
		return args;
	}

	/** Reads on (unless forced, only once the cadence has passed); while a read is under way, its promise. */
	poll(forced: boolean): Promise<void> {
		if (this.#inFlight) return this.#running;
		if (!this.#active || !this.#agent || !this.#sessionId) return Promise.resolve();
		const now = this.#now();
		const cadence = this.#deps.busy() ? CADENCE_BUSY_MS : CADENCE_IDLE_MS;
		if (!forced && now - this.#lastPoll < cadence) return Promise.resolve();
		this.#lastPoll = now;
		this.#inFlight = true;
		this.#running = this.#read();
		return this.#running;
	}

	async #read(): Promise<void> {
		const generation = this.#generation;
		let again = false;
		try {
			const chunk = await this.#deps.read(this.#args());
			if (generation !== this.#generation) return;
			if (chunk === null) {
				this.#giveUp();
				return;
			}
			this.#failures = 0;
			if (!chunk.found) return;
			// Reads wait while the earlier lines of a long first read go in.
			await this.#apply(chunk, generation);
			if (generation !== this.#generation) return;
			again = chunk.truncated;
		} catch {
			// A read that failed (the command, or lines it could not take in) is tried again at the
			// next poll; FAILURES_TO_GIVE_UP of them in a row end the reading.
			if (generation !== this.#generation) return;
			this.#failures += 1;
			if (this.#failures >= FAILURES_TO_GIVE_UP) this.#giveUp();
		} finally {
			if (generation === this.#generation) this.#inFlight = false;
		}
		// A backlog arrives in bounded chunks: read on at once instead of waiting for the cadence.
		if (again) await this.poll(true);
	}

	#apply(chunk: TranscriptChunk, generation: number): Promise<void> | void {
		let changed = false;
		this.#path = chunk.path || null;
		if (chunk.reset) {
			this.#model = createTranscriptModel();
			changed = this.#items.length > 0;
			this.#start = chunk.start ?? 0;
			this.#orphans = [];
		}
		// A first read, or the file rewritten: the model starts afresh, from the end. What comes
		// before its first turn belongs to a turn begun earlier, and waits for the part before it.
		if (chunk.reset && chunk.lines.length) {
			let lines = chunk.lines;
			const first = this.#start ? firstTurn(this.#agent, lines) : 0;
			if (first > 0) {
				this.#orphans = lines.slice(0, first);
				lines = lines.slice(first);
			}
			const tail = modelTail(this.#agent, lines);
			this.#model = tail.model;
			this.#offset = chunk.offset;
			this.#publish(tail.model.items.slice(), 0);
			if (!tail.cut) return this.#appended(0);
			this.#loading = true;
			return this.#joinLater(lines, tail, generation);
		}
		const model = this.#model;
		const before = model.items.length;
		// Only calls still open (edits among them, which fail when their result is an error) and
		// the last slash command can be completed in place by later records; those get fresh
		// copies so the change shows, the rest is shared as it was.
		const touchable = [...model.pending.values(), ...[...model.edits.values()].flat(), model.lastCmd].filter((i) => i >= 0 && i < before);
		if (chunk.lines.length) {
			ingestTranscriptLines(model, this.#agent, chunk.lines);
			changed = true;
		}
		this.#offset = chunk.offset;
		if (!changed) return;
		let next: Item[];
		if (chunk.reset) next = model.items.slice();
		else {
			next = this.#items.slice(0, before);
			for (const i of touchable) next[i] = { ...model.items[i] };
			for (let i = before; i < model.items.length; i++) next.push(model.items[i]);
		}
		this.#publish(next, chunk.reset ? 0 : Math.min(before, ...touchable));
		this.#appended(before);
	}

	#publish(items: Item[], changedFrom: number): void {
		this.#changedFrom = changedFrom;
		this.#items = items;
		this.#openCalls = this.#model.open.size;
		this.#settle();
	}

	// The turn's time moves only when the conversation's end changes: lines that change nothing
	// in it (the agents' own bookkeeping, a retry of a failed request, an earlier part joined in
	// front) leave it as quiet as it was.
	#settle(): void {
		const m = this.#model;
		const shape = `${m.items.at(-1)?.id ?? ''}|${m.open.size}|${m.pending.size}`;
		if (shape === this.#shape && this.#turn) return;
		this.#shape = shape;
		this.#turn = { phase: turnPhase(m.items, m.open.size), changedAt: this.#now() };
	}

	#appended(before: number): void {
		if (this.#items.length > before) this.#deps.onAppend?.(this.#items, before);
	}

	// The end is drawn; the lines before it go in once that frame is painted. Until then the
	// items are the end alone, and the new ones are announced when the whole conversation is in.
	async #joinLater(lines: readonly string[], tail: Tail, generation: number): Promise<void> {
		await Promise.race([this.#deps.painted ? this.#deps.painted() : twoFrames(), new Promise((r) => setTimeout(r, PAINT_WAIT_MS))]);
		if (generation !== this.#generation) return;
		const head = headModel(tail);
		if (!(await this.#ingestSliced(head, lines, 0, tail.cut, generation))) return;
		this.#model = joinTail(head, tail);
		this.#publish(this.#model.items.slice(), 0);
		this.#loading = false;
		this.#appended(0);
	}

	// In slices, each a task of its own: a scroll or a key meanwhile is not kept waiting. False
	// when the feed was restarted meanwhile.
	async #ingestSliced(m: TranscriptModel, lines: readonly string[], from: number, to: number, generation: number): Promise<boolean> {
		for (let at = from; at < to;) {
			const until = performance.now() + SLICE_MS;
			while (at < to && performance.now() < until) {
				const end = Math.min(to, at + SLICE_LINES);
				ingestTranscriptLines(m, this.#agent, lines, at, end);
				at = end;
			}
			if (at < to) {
				await new Promise((r) => setTimeout(r, 0));
				if (generation !== this.#generation) return false;
			}
		}
		return true;
	}

	/**
	 * Reads the part of the transcript before the items held and joins it in front of them (the
	 * items held stay the same objects). Nothing while no such part is known, or while the feed
	 * reads or takes in a first read.
	 */
	readEarlier(): Promise<void> {
		const before = this.#start;
		if (!this.#active || this.#inFlight || this.#loading || before === null || before <= 0 || this.#path === null) return Promise.resolve();
		this.#inFlight = true;
		this.#readingEarlier = true;
		this.#running = this.#readBefore(before);
		return this.#running;
	}

	async #readBefore(before: number): Promise<void> {
		const generation = this.#generation;
		try {
			const chunk = await this.#deps.read(this.#args({ before }));
			if (generation !== this.#generation) return;
			if (chunk === null) return this.#giveUp();
			this.#failures = 0;
			if (!chunk.found) return;
			// The file was rewritten since: its end read afresh.
			if (chunk.reset) return void (await this.#apply(chunk, generation));
			await this.#joinEarlier(chunk, generation);
		} catch {
			// As a failed poll; the view asks for the earlier part again while it is near the top.
			if (generation !== this.#generation) return;
			this.#failures += 1;
			if (this.#failures >= FAILURES_TO_GIVE_UP) this.#giveUp();
		} finally {
			if (generation === this.#generation) {
				this.#inFlight = false;
				this.#readingEarlier = false;
			}
		}
	}

	// The earlier lines, with those held back before the first turn held, from their own first
	// turn on go into a model of their own, joined in front of the one held; what comes before
	// that turn is held back in its turn. At the file's start nothing is held back.
	async #joinEarlier(chunk: TranscriptChunk, generation: number): Promise<void> {
		const lines = [...chunk.lines, ...this.#orphans];
		const start = chunk.start ?? 0;
		const cut = start > 0 ? firstTurn(this.#agent, lines) : 0;
		if (cut < 0) {
			// One turn longer than the window: it waits for more of what came before it.
			this.#orphans = lines;
			this.#start = start;
			return;
		}
		const head = headModel({ model: this.#model, cut: 0 });
		if (!(await this.#ingestSliced(head, lines, cut, lines.length, generation))) return;
		this.#model = joinTail(head, { model: this.#model, cut: 0 });
		this.#orphans = lines.slice(0, cut);
		this.#start = start;
		this.#publish(this.#model.items.slice(), 0);
	}

	#giveUp(): void {
		this.stop();
		this.#deps.onUnavailable();
	}

	#now(): number {
		return this.#deps.now ? this.#deps.now() : Date.now();
	}
}
