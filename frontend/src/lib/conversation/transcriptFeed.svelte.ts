// Follows one agent session's transcript: polls `transcript_read` with the caller-kept offset,
// feeds each chunk into a fresh or growing model and publishes a copy of its items. The back end
// keeps no state between reads, so everything about the cursor lives here.
import { painted } from '../layout/afterPaint';
import { headModel, joinTail, modelTail, type Tail } from './tailFirst';
import { createTranscriptModel, ingestTranscriptLines, type Item, type TranscriptModel } from './transcriptModel';

export type TranscriptChunk = {
	found: boolean;
	path: string;
	offset: number;
	size: number;
	lines: string[];
	reset: boolean;
	truncated: boolean;
};

export type ReadArgs = { agent: string; sessionId: string; cwd: string; offset: number | null };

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
	#deps: FeedDeps;
	#model: TranscriptModel = createTranscriptModel();
	#agent = '';
	#sessionId = '';
	#cwd = '';
	#key = '';
	// Every restart raises the generation; an answer of an older generation is dropped.
	#generation = 0;
	#offset: number | null = null;
	#changedFrom = 0;
	#inFlight = false;
	#lastPoll = -Infinity;
	#failures = 0;
	#timer: ReturnType<typeof setInterval> | null = null;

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
		return this.#timer !== null;
	}

	/** Starts following a session; the same session again changes nothing. */
	follow(agent: string | null, sessionId: string | null, cwd: string | null): void {
		const key = sessionKey(agent, sessionId, cwd);
		if (key === this.#key && (this.#timer !== null || key === '')) return;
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
		this.#offset = null;
		this.#failures = 0;
		this.#lastPoll = -Infinity;
		if (!key) return;
		this.#timer = setInterval(() => void this.poll(false), POLL_TICK_MS);
		void this.poll(true);
	}

	/** Stops polling; an answer still on its way is dropped. */
	stop(): void {
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
		this.#generation += 1;
		this.#inFlight = false;
		this.#loading = false;
	}

	async poll(forced: boolean): Promise<void> {
		if (this.#inFlight || this.#timer === null || !this.#agent || !this.#sessionId) return;
		const now = this.#now();
		const cadence = this.#deps.busy() ? CADENCE_BUSY_MS : CADENCE_IDLE_MS;
		if (!forced && now - this.#lastPoll < cadence) return;
		this.#lastPoll = now;
		this.#inFlight = true;
		const generation = this.#generation;
		let again = false;
		try {
			const chunk = await this.#deps.read({
				agent: this.#agent,
				sessionId: this.#sessionId,
				cwd: this.#cwd,
				offset: this.#offset
			});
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
		if (chunk.reset) {
			this.#model = createTranscriptModel();
			changed = this.#items.length > 0;
		}
		// A first read, or the file rewritten: the model starts afresh, from the end.
		if (chunk.reset && chunk.lines.length) {
			const tail = modelTail(this.#agent, chunk.lines);
			this.#model = tail.model;
			this.#offset = chunk.offset;
			this.#publish(tail.model.items.slice(), 0);
			if (!tail.cut) return this.#appended(0);
			this.#loading = true;
			return this.#joinLater(chunk.lines, tail, generation);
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
	}

	#appended(before: number): void {
		if (this.#items.length > before) this.#deps.onAppend?.(this.#items, before);
	}

	// The end is drawn; the lines before it go in once that frame is painted. Until then the
	// items are the end alone, and the new ones are announced when the whole conversation is in.
	async #joinLater(lines: readonly string[], tail: Tail, generation: number): Promise<void> {
		await Promise.race([this.#deps.painted ? this.#deps.painted() : twoFrames(), new Promise((r) => setTimeout(r, PAINT_WAIT_MS))]);
		if (generation !== this.#generation) return;
		// In slices, each a task of its own: a scroll or a key meanwhile is not kept waiting.
		const head = headModel(tail);
		for (let at = 0; at < tail.cut;) {
			const until = performance.now() + SLICE_MS;
			while (at < tail.cut && performance.now() < until) {
				const to = Math.min(tail.cut, at + SLICE_LINES);
				ingestTranscriptLines(head, this.#agent, lines, at, to);
				at = to;
			}
			if (at < tail.cut) {
				await new Promise((r) => setTimeout(r, 0));
				if (generation !== this.#generation) return;
			}
		}
		this.#model = joinTail(head, tail);
		this.#publish(this.#model.items.slice(), 0);
		this.#loading = false;
		this.#appended(0);
	}

	#giveUp(): void {
		this.stop();
		this.#deps.onUnavailable();
	}

	#now(): number {
		return this.#deps.now ? this.#deps.now() : Date.now();
	}
}
