// Changes on disk under the open projects' roots. Every event of every root is summed up as it
// arrives (paths, folders, removals), so a burst costs little per message and the batch little
// to apply; 150 ms after the first one the whole batch is applied at once: the quick-open lists of those roots
// are dropped, the active project's tree lists its changed folders again, context lists follow
// their folder, and open tabs reload, turn conflicted or take fresh preview bytes. A file renamed
// within its project (both names of the rename seen) takes its open tab along; one that went
// otherwise leaves its tab saying so. The page's own writes are recognised by what the file
// holds, so an edit from outside is never lost.
import type { TabRecord } from '../projects/types';
import type { PreviewBytes } from '../editor/previewUrls';
import type { DiskText } from '../editor/diskTexts';
import { BatchBuilder, contextChange, parseFsEvent, tabStep, textOutcome, type BatchSummary } from './watchBatch';
import { reportError } from '../log/log';

export const BATCH_MS = 150;

export interface WatchedProject {
	root: string;
}

export interface WatcherDeps {
	/** Starts watching a root; each message of its channel goes to `onMessage`. Rejects with the reason. */
	watch(root: string, onMessage: (message: unknown) => void): Promise<unknown>;
	/** Tells the user that a root is not watched. */
	watchFailed(root: string, reason: string): void;
	/** The file's text with its fingerprint. */
	readText(path: string): Promise<DiskText>;
	readPreview(path: string): Promise<PreviewBytes | null>;
	tabs(): readonly TabRecord[];
	textOf(tab: TabRecord): string | null;
	/** Replaces a tab's text by the file's, outside the undo history. */
	replaceText(tab: TabRecord, disk: DiskText): void;
	/** The tab's file changed under it: saving it asks first. */
	markConflict(tab: TabRecord): void;
	/** The tab's file is no longer at its path: saving it asks whether to put it back. */
	markGone(tab: TabRecord): void;
	/** A rename within a project: open tabs (and context items) of `from` and inside it take `to`. */
	followMove(from: string, to: string): void;
	/** The tab took its file's text again: it and the file agree. */
	clearConflict(tab: TabRecord): void;
	/** Gives a preview tab new bytes (and releases the old ones). */
	replacePreview(tab: TabRecord, bytes: PreviewBytes): void;
	/** What the path held when the page last read it whole or wrote it, when it knows. */
	onDisk(path: string): string | undefined;
	/** The page noted a write, rename or Trash move of the path within the own-write window. */
	isOwn(path: string): boolean;
	/** Whether the page's own write, rename or Trash move of the path is on its way. */
	ownBusy(path: string): boolean;
	/** Resolves once none of the page's own operations on the path is on its way any more. */
	ownSettled(path: string): Promise<void>;
	forgetOldWrites(): void;
	/** Drops the root's quick-open list. */
	rootChanged(root: string): void;
	activeRoot(): string | null;
	/** Lists the active project and the given folders of its tree again; resolves once listed. */
	refreshTree(dirs: ReadonlySet<string>): Promise<void> | void;
	projects(): readonly WatchedProject[];
	context: {
		/** The project's context list as it is now. */
		items(project: WatchedProject): readonly { path: string; kind: string }[];
		add(project: WatchedProject, paths: string[]): void;
		remove(project: WatchedProject, paths: string[]): void;
		touched(project: WatchedProject): void;
		reloadNote(project: WatchedProject, path: string): void;
	};
}

/** Running totals for the benchmarks: what the bursts cost the page. */
export interface WatchStats {
	/** Channel messages taken. */
	events: number;
	/** Files read again for open tabs (text or preview bytes). */
	reads: number;
	/** The longest synchronous part of applying one batch, in milliseconds. */
	longestApply: number;
}

export class Watcher {
	#deps: WatcherDeps;
	#stats: WatchStats = { events: 0, reads: 0, longestApply: 0 };
	/** The open batch, summed up as its events arrive. */
	#pending = new BatchBuilder();
	/**
	 * What each tab was last put in conflict with: the file's text then and the text the page
	 * knew of it. One outside write can be told in two batches (a truncation, then its text);
	 * once the person has kept the tab's text over that change, its second telling is no new one.
	 */
	#conflictedWith = new WeakMap<TabRecord, { disk: string | null; known: string | undefined }>();
	/** A tree refresh is still listing; batches meanwhile gather their folders for one more. */
	#treeBusy = false;
	#treeNext: Set<string> | null = null;
	#timer: ReturnType<typeof setTimeout> | null = null;
	#batches = $state(0);

	constructor(deps: WatcherDeps) {
		this.#deps = deps;
	}

	/** How many batches were applied (the end-to-end checks wait on it). */
	get batches(): number {
		return this.#batches;
	}

	get stats(): WatchStats {
		return { ...this.#stats };
	}

	/** Watches a project's root; a failure leaves the project open, unwatched, and says so. */
	async watchProject(root: string): Promise<void> {
		try {
			await this.#deps.watch(root, (message) => this.receive(root, message));
		} catch (error) {
			this.#deps.watchFailed(root, String(error));
		}
	}

	/** One channel message of a root. The batch's delay counts from its first event. */
	receive(root: string, message: unknown): void {
		const event = parseFsEvent(root, message);
		if (!event) return;
		this.#stats.events++;
		this.#pending.add(event);
		if (this.#timer === null) this.#timer = setTimeout(() => void this.applyWatchBatch(), BATCH_MS);
	}

	/** Applies everything queued; resolves once every tab has been dealt with. */
	async applyWatchBatch(): Promise<void> {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
		if (this.#pending.size === 0) return;
		const t0 = performance.now();
		const s = this.#pending.take();
		const deps = this.#deps;
		for (const root of s.roots) deps.rootChanged(root);
		const active = deps.activeRoot();
		if (active !== null && s.roots.has(active)) this.#refreshTree(s.dirs);
		if (s.moves.length > 0) await this.#followMoves(s.moves);
		const synced = deps.projects().map((project) => this.#syncContext(project, s));
		const refreshed = Promise.all([...synced, ...deps.tabs().map((tab) => this.#refreshTab(tab, s))]);
		this.#stats.longestApply = Math.max(this.#stats.longestApply, performance.now() - t0);
		await refreshed;
		deps.forgetOldWrites();
		this.#batches++;
	}

	/**
	 * Tabs follow their files renamed within a project, before anything of the batch is judged:
	 * the old name's removal is then no tab's, and the new name's creation holds what the tab
	 * knew. A rename the page itself is making is followed by that operation: it is waited for,
	 * and following again finds nothing left at the old name. A tab whose file had gone (the
	 * rename's halves in two batches) has it back.
	 */
	async #followMoves(moves: readonly [string, string][]): Promise<void> {
		const deps = this.#deps;
		for (const [from, to] of moves) {
			if (deps.ownBusy(from)) await this.#whenSettled(from);
			deps.followMove(from, to);
			for (const tab of deps.tabs()) {
				if (tab.gone && tab.path !== null && (tab.path === to || tab.path.startsWith(to + '/'))) deps.clearConflict(tab);
			}
		}
	}

	/**
	 * One tree refresh at a time: a long burst arrives as many batches, and each one listing the
	 * project and its folders again while the last listings are still on their way only piles up
	 * listings and redraws. The folders of the batches in between are listed once, together.
	 */
	#refreshTree(dirs: ReadonlySet<string>): void {
		if (this.#treeBusy) {
			this.#treeNext ??= new Set();
			for (const dir of dirs) this.#treeNext.add(dir);
			return;
		}
		this.#treeBusy = true;
		void Promise.resolve(this.#deps.refreshTree(dirs))
			.catch((e) => reportError('tree refresh after changes on disk', e))
			.then(() => {
				this.#treeBusy = false;
				const next = this.#treeNext;
				this.#treeNext = null;
				if (next) this.#refreshTree(next);
			});
	}

	/**
	 * A context list follows its folder; an item the page itself is renaming or moving follows
	 * that operation instead, so the list is looked at again once it has landed.
	 */
	async #syncContext(project: WatchedProject, s: BatchSummary): Promise<void> {
		const { context } = this.#deps;
		const busy = context.items(project).filter((i) => (s.removed.has(i.path) || s.changed.has(i.path)) && this.#deps.ownBusy(i.path));
		if (busy.length > 0) {
			await Promise.all(busy.map((i) => this.#whenSettled(i.path)));
			if (!this.#deps.projects().includes(project)) return;
		}
		const change = contextChange(project.root, context.items(project), s);
		if (change.add.length > 0) context.add(project, change.add);
		if (change.remove.length > 0) context.remove(project, change.remove);
		if (change.touched) context.touched(project);
		for (const note of change.notes) context.reloadNote(project, note);
	}

	/**
	 * A tab is judged only once the page's own operations on its file have landed: a rename or
	 * Trash move of the page removes the old name before its answer arrives, and until the tab
	 * has followed it that removal, or a read of the name that is gone, would look like a change
	 * made outside. An operation that starts while the file is read sends the tab round again.
	 */
	async #refreshTab(tab: TabRecord, s: BatchSummary): Promise<void> {
		const deps = this.#deps;
		if (tab.path !== null && deps.ownBusy(tab.path)) {
			await this.#whenSettled(tab.path);
			if (!deps.tabs().includes(tab)) return;
		}
		const step = tabStep(tab, s);
		if (step === 'none') return;
		if (step === 'gone') {
			deps.markGone(tab);
			return;
		}
		const path = tab.path!;
		if (step === 'preview') {
			if (deps.isOwn(path)) return;
			this.#stats.reads++;
			// A file gone or half written by the time it is read keeps the preview it shows; its
			// next change reads it again.
			const bytes = await deps.readPreview(path).catch(() => null);
			if (!bytes || !deps.tabs().includes(tab) || tab.path !== path) return;
			deps.replacePreview(tab, bytes);
			// A file that went and came back may be another: marked as changed until loaded again.
			if (tab.gone) deps.markConflict(tab);
			return;
		}
		const before = deps.textOf(tab);
		let read: DiskText | null;
		this.#stats.reads++;
		try {
			read = await deps.readText(path);
		} catch {
			// The reason is no help to the tab: a file it cannot read is judged as unreadable,
			// and `textOutcome` marks the tab in conflict with it.
			read = null;
		}
		if (!deps.tabs().includes(tab) || tab.path !== path) return;
		if (deps.ownBusy(path)) return this.#refreshTab(tab, s);
		const current = deps.textOf(tab);
		const known = deps.onDisk(path);
		const disk = read?.text ?? null;
		const outcome = textOutcome({
			own: deps.isOwn(path),
			known,
			disk,
			dirty: tab.dirty,
			editedMeanwhile: current !== before,
			current
		});
		if (outcome === 'conflict') {
			// A file that is back but cannot be read is still not there for the tab.
			if (read === null && tab.gone) return;
			const told = this.#conflictedWith.get(tab);
			if (!tab.conflict && told && told.disk === disk && told.known === known) return;
			this.#conflictedWith.set(tab, { disk, known });
			deps.markConflict(tab);
		} else if (outcome === 'replace') {
			deps.replaceText(tab, read!);
			deps.clearConflict(tab);
		} else if (tab.gone) {
			// Back as the tab knew it (removed and put back): nothing to choose between.
			deps.clearConflict(tab);
		}
	}

	/** The operations' own follow-up (a tab moved after a rename) runs before the batch goes on. */
	async #whenSettled(path: string): Promise<void> {
		await this.#deps.ownSettled(path);
		await new Promise((resume) => setTimeout(resume, 0));
	}

	dispose(): void {
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
		this.#pending.take();
		this.#treeNext = null;
	}
}
