// The terminals of a restore waiting for their histories: which are still waiting, the pacing of
// their panes' mounts (one at a time, each after the one before holds its history, a painted frame
// and a quiet moment of the person's input), the writing of each history into its pane, and
// when automatic saves may start reading them. A save reads a waiting terminal's history as it
// was stored, not what its pane shows meanwhile.
import { translate } from '../i18n/i18n.svelte';
import { painted } from '../layout/afterPaint';
import { reportError } from '../log/log';
import type { Pause } from '../terminal/bufferText';
import type { TerminalPaneHandle } from '../terminal/paneHandle';
import { showAttentionToast } from '../toast/toasts.svelte';
import { InputQuiet } from './inputQuiet';
import type { StoredSession } from './payload';
import { resumeCommand } from './resume';
import { formatStamp } from './stamp';
import type { KeptBackTexts } from './keptBackTexts';
import type { StoredParts } from './storedParts';
import { mark, measure } from './timeline';
import { PACE_BOUND_MS, PAINT_BOUND_MS, QUIET_MS, RESTORE_SETTLE_MS } from './timings';

/** A stored terminal waiting for its pane: `index` is its place among the stored sessions. */
export type PendingRestore = StoredSession & { index: number };

export interface RestoredTerminalsDeps {
	pane: (id: number) => TerminalPaneHandle | undefined;
	/** What the store holds: told when a history is in its pane. */
	parts: StoredParts;
	/** Whether a restored agent session is resumed in its terminal. */
	resumeAgents: () => boolean;
	/** When the restored session was saved, for the notice under each history. */
	restoredAt: () => number;
}

export class RestoredTerminals {
	readonly #pending = new Map<number, PendingRestore>();
	/** Restores whose history is on its way into their pane. */
	readonly #applying = new Set<number>();
	/** Called once a restore's history is in its pane (the shown one's lets the others mount). */
	readonly #whenApplied = new Map<number, () => void>();
	/** Called once a restore's terminal no longer waits for its history: the next pane may mount. */
	readonly #whenDone = new Map<number, () => void>();
	readonly #input = new InputQuiet();
	/**
	 * Each restored terminal's history as written into its pane: while the pane can tell what came
	 * after it, a save reads only that, not the restored rows again (64 of them made a first save
	 * after a restore read for a second).
	 */
	readonly #restoredText = new Map<number, string>();
	/** The stored histories still in the store, when the session came without them. */
	#histories: KeptBackTexts | null = null;
	/**
	 * Settles once every restored terminal holds its history (or gave up on it), or after
	 * `RESTORE_SETTLE_MS`: until then automatic saves wait. Mounting and filling the restored
	 * panes holds the page for long stretches, and a save read between them took as long.
	 */
	#settled: Promise<void> = Promise.resolve();
	#settle = () => {};
	/** The stored terminals of the projects still to be added. */
	#toAdd = 0;
	readonly #deps: RestoredTerminalsDeps;

	constructor(deps: RestoredTerminalsDeps) {
		this.#deps = deps;
	}

	/** The terminals still waiting for their history, by session id. */
	get pending(): ReadonlyMap<number, PendingRestore> {
		return this.#pending;
	}

	/** How many restored terminals wait for their history, counting those still to be made. */
	get waiting(): number {
		return this.#pending.size + this.#toAdd;
	}

	/** Settles once no restored terminal waits for its history (or after `RESTORE_SETTLE_MS`). */
	get settled(): Promise<void> {
		return this.#settled;
	}

	get histories(): KeptBackTexts | null {
		return this.#histories;
	}

	/** The histories of this restore are fetched from the store, one by one. */
	fetchFrom(histories: KeptBackTexts): void {
		this.#histories = histories;
	}

	/** A restored terminal's session was made: it waits for its pane and history. */
	add(sessionId: number, entry: PendingRestore): void {
		this.#pending.set(sessionId, entry);
	}

	/** This many stored terminals are still to be made (their projects come later). */
	expect(count: number): void {
		this.#toAdd = count;
	}

	/** Settles once the terminal's history is in its pane; at once when it waits for none. */
	whenApplied(sessionId: number): Promise<void> {
		if (!this.#pending.has(sessionId)) return Promise.resolve();
		return new Promise<void>((done) => this.#whenApplied.set(sessionId, done));
	}

	/** The person's input is watched from now on: background panes mount in its quiet moments. */
	watchInput(): void {
		this.#input.start();
	}

	/** Automatic saves wait from now until no restored terminal waits for its history. */
	awaitSettled(): void {
		if (this.#pending.size === 0) {
			this.#input.stop();
			return;
		}
		const settled = new Promise<void>((done) => (this.#settle = done));
		const bound = new Promise<void>((later) => setTimeout(later, RESTORE_SETTLE_MS));
		this.#settled = Promise.race([settled, bound]);
	}

	/** When the next terminal of a restore may mount after `previous` did (`PACE_BOUND_MS`). */
	async paceMount(previous: number | null): Promise<void> {
		if (this.#pending.size === 0) return new Promise((later) => setTimeout(later, 0));
		if (previous !== null && this.#pending.has(previous)) {
			const done = new Promise<void>((resolve) => this.#whenDone.set(previous, resolve));
			await Promise.race([done, new Promise((later) => setTimeout(later, PACE_BOUND_MS))]);
		}
		await painted(PAINT_BOUND_MS);
		await this.#input.quiet(QUIET_MS);
	}

	/** A closed session: nothing waits for it any more. */
	forget(sessionId: number): void {
		this.#restoredText.delete(sessionId);
		// Closed before its pane took its history: nothing waits for it any more.
		if (!this.#applying.has(sessionId)) this.#done(sessionId);
	}

	stop(): void {
		this.#input.stop();
	}

	/** A restored terminal no longer waits for its history. */
	#done(sessionId: number): void {
		if (!this.#pending.delete(sessionId)) return;
		this.#whenDone.get(sessionId)?.();
		this.#whenDone.delete(sessionId);
		// The restore may have terminals still to add: their wait starts once they are made.
		if (this.#pending.size > 0 || this.#toAdd > 0) return;
		this.#settle();
		this.#input.stop();
	}

	/** A stored terminal's history: kept with its entry, or asked of the store. */
	#storedHistory(entry: PendingRestore): Promise<string> {
		if (entry.history !== '' || !this.#histories) return Promise.resolve(entry.history);
		return this.#histories.text(entry.index);
	}

	/**
	 * Puts a restored session's history and resume command into its pane, once it is mounted.
	 * The entry stays pending until the history is in the pane: a save meanwhile stores the
	 * history as it was stored, not the pane's text of that moment.
	 */
	async apply(sessionId: number): Promise<void> {
		const entry = this.#pending.get(sessionId);
		const pane = this.#deps.pane(sessionId);
		if (!entry || !pane || this.#applying.has(sessionId)) return;
		this.#applying.add(sessionId);
		const at = formatStamp(this.#deps.restoredAt());
		// The shown terminal's writing is marked: the restore waits for it.
		const shown = this.#whenApplied.has(sessionId);
		try {
			const history = await this.#storedHistory(entry).catch(() => this.#storedHistory(entry));
			if (history !== '') {
				if (shown) mark('kivo-restore-write');
				await pane.restoreHistory(history);
				if (pane.readHistoryAfterRestore) this.#restoredText.set(sessionId, history);
				if (shown) measure('kivo-restore-write');
				pane.writeNotice(translate('restoredAbove', { at }));
			}
			this.#deps.parts.applied(sessionId, history);
		} catch (error) {
			// The store still holds the history: saves keep it by its index, with what the pane
			// shows from now on after it, instead of storing the pane's text alone.
			this.#deps.parts.applied(sessionId, '');
			showAttentionToast(translate('historyRestoreFailed', { name: entry.name, reason: String(error) }));
		} finally {
			this.#done(sessionId);
			this.#applying.delete(sessionId);
			pane.releaseOutput();
			this.#histories?.release(entry.index);
			this.#whenApplied.get(sessionId)?.();
			this.#whenApplied.delete(sessionId);
		}
		pane.refitNow();
		const resume = resumeCommand(entry.agent, entry.agentSessionId);
		if (resume && this.#deps.resumeAgents()) {
			// The notice names the agent's own command line, which the launcher starts, and comes
			// as the terminal types: the launcher's staged line names only a file in Kivo's folder.
			const announce = () => pane.writeNotice(translate('resumingAgent', { cmd: resume.shown }));
			void pane.runCommandWhenReady(resume.script, undefined, announce).catch((e) => reportError('resume agent', e));
		}
	}

	/**
	 * A terminal's history as it stands; one whose stored history is not in its pane yet keeps
	 * that, fetched first if need be (a failed fetch fails the save: nothing is stored without it).
	 */
	async historyOf(id: number, pause: Pause): Promise<string> {
		const entry = this.#pending.get(id);
		if (entry) return this.#storedHistory(entry);
		const pane = this.#deps.pane(id);
		const restored = this.#restoredText.get(id);
		if (pane?.readHistoryAfterRestore && restored !== undefined) {
			const after = await pane.readHistoryAfterRestore(pause);
			if (after !== null) return after === '' ? restored : `${restored}\n${after}`;
			// Its restored rows left the buffer: the pane's own text from now on.
			this.#restoredText.delete(id);
		}
		return (await pane?.readHistory(pause)) ?? '';
	}
}
