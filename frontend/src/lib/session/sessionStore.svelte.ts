// The stored session as the page uses it: restoring it at start, saving it (on a timer, after
// changes and before quitting), and the quit flow. Saves run one at a time.
import { askDialog } from '../dialogs/dialogs.svelte';
import type { LaterDraft, Tabs } from '../editor/tabs.svelte';
import { plural, translate } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import { NOT_IMPLEMENTED } from '../ipc/errors';
import { painted } from '../layout/afterPaint';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import { rootFor } from '../projects/paths';
import type { Projects } from '../projects/projects.svelte';
import type { Agent, TabRecord } from '../projects/types';
import type { Sessions } from '../terminal/sessions.svelte';
import type { Preferences } from '../prefs/preferences.svelte';
import type { AgentSession } from '../terminal/agentSession';
import type { Pause } from '../terminal/bufferText';
import { AgentRefresh } from './agentRefresh';
import { InputQuiet } from './inputQuiet';
import {
	MAX_PROJECTS,
	buildSessionPayload,
	isAgentName,
	storableHistory,
	isAgentSessionId,
	validateSessionPayload,
	wellFormed,
	type BuiltPayload,
	type OversizedDraft,
	type SessionPayload,
	type StoredSession
} from './payload';
import { DraftJson, StretchMemo, TextMemo, eachPayloadPart, jsonInSlices, payloadPieces } from './payloadText';
import { resumeCommand, resumeLabel } from './resume';
import { salvageSessionPayload } from './salvage';
import { formatStamp } from './stamp';
import { StoredHistories, shownSessionIndex } from './storedHistories';
import { StoredParts, historyPart, type SavedSession, type SentHistory } from './storedParts';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';

export type RestoreAnswer = 'restored' | 'blocked' | 'empty';

/** A terminal's history as one save read it (null: still the stored one, not read) and what it sends. */
interface ReadHistory {
	read: string | null;
	sent: SentHistory;
}

/**
 * A dirty tab's draft as one save read it: its document's version and the draft's JSON text in
 * pieces (null: over the limit), or `from`, the index of the stored draft of that same version.
 */
interface ReadDraft {
	name: string;
	version: object;
	json: readonly string[] | null;
	from: number | null;
}

/** A stored terminal waiting for its pane: `index` is its place among the stored sessions. */
export type PendingRestore = StoredSession & { index: number };

export const SAVE_DELAY_MS = 4000;
export const RESTORE_FAILED_MS = 15000;
export const RESTORED_MS = 9000;
/** The longest piece of page time a save's reading of histories takes before it lets frames in. */
const SLICE_MS = 8;
/**
 * The size of one part of a large payload on its way to the store (UTF-16 units): encoding and
 * posting a part holds the page for a time that grows with its size, a few ms at this one.
 */
const PART_CHARS = 64 * 1024;
/** The longest the other restored panes wait for the shown one to hold its history. */
const SHOWN_FIRST_MS = 4000;
/**
 * The longest the projects not shown wait for the shown terminal to hold its history and the
 * shown tab to be in the editor; they come in the frame after that.
 */
export const SHOWN_ALONE_MS = 1500;
/** The longest automatic saves wait for a restore's terminals to hold their histories. */
export const RESTORE_SETTLE_MS = 60_000;
/**
 * A restore's terminal not shown mounts once the one before it holds its history (or waited this
 * long), a frame is painted and the person left the page alone for `QUIET_MS`: each mount and
 * each history's write holds the page for 100-400 ms.
 */
const PACE_BOUND_MS = 5000;
export const QUIET_MS = 400;
/** A window that paints no frames (hidden) lets the next one mount after this long. */
const PAINT_BOUND_MS = 150;
/**
 * The longest the tabs' files wait for the code of the terminal shown first (it came 200-250 ms
 * after it was asked for at load 2, behind forty reads 350-400 ms).
 */
export const PANE_CODE_WAIT_MS = 250;

export interface SessionStoreDeps {
	layout: Pick<Layout, 'applyStored' | 'values' | 'setEditorCollapsed'>;
	projects: Pick<Projects, 'list' | 'activeId' | 'showProject' | 'byId' | 'byRoot' | 'openProjects' | 'refreshProject'>;
	tabs: Pick<
		Tabs,
		| 'list'
		| 'activeId'
		| 'dirtyCount'
		| 'textOf'
		| 'versionOf'
		| 'readStretchesOf'
		| 'restoreTabs'
		| 'flushNotes'
		| 'saveDirtyTabs'
		| 'draftStored'
		| 'fetchStoredDrafts'
	>;
	sessions: Pick<Sessions, 'createSession' | 'panes' | 'find' | 'holdMounts'>;
	prefs: Pick<Preferences, 'resumeAgents'>;
	/** Loads what a terminal pane needs ahead of the first one: a restore with terminals makes many. */
	preparePanes?: () => Promise<void>;
	/** Whether a path is a context note of the project at `root`. */
	isNoteUnder?: (root: string, path: string) => boolean;
}

export class SessionStore {
	/** Saves may run; off until start-up has settled, and for the whole run after a blocked restore. */
	savingEnabled = $state(false);
	quitting = $state(false);
	/** The unsaved-changes dialog of a quit. */
	unsavedQuitOpen = $state(false);
	/** A quit by signal is under way. */
	#unasked = false;
	restoredAt = 0;
	/** False when the back end has no session store: nothing is stored and quitting loses nothing. */
	#available = true;
	#pending: ReturnType<typeof setTimeout> | null = null;
	#chain: Promise<unknown> = Promise.resolve();
	/** The save asked for that has not started yet. */
	#waiting: { force: boolean; run: Promise<string | null> } | null = null;
	#uploads = 0;
	/** Tabs already told that their draft is too large, while it stays so. */
	#warnedDrafts = new Set<string>();
	readonly pendingTerminalRestores = new Map<number, PendingRestore>();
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
	#histories: StoredHistories | null = null;
	/**
	 * Settles once every restored terminal holds its history (or gave up on it), or after
	 * `RESTORE_SETTLE_MS`: until then automatic saves wait. Mounting and filling the restored
	 * panes holds the page for long stretches, and a save read between them took as long.
	 */
	#settled: Promise<void> = Promise.resolve();
	#settle = () => {};
	/**
	 * Settles once a restore has added every project and terminal: the projects not shown come
	 * after the first frame that shows the one shown. Saves and quitting wait for it, so no save
	 * stores a session without them.
	 */
	#restoring: Promise<void> = Promise.resolve();
	/** The stored terminals of the projects still to be added. */
	#terminalsToAdd = 0;
	/** The drafts the store kept back at the restore, each until its tab is shown. */
	#laterDraft: (index: number) => LaterDraft | null = () => null;
	readonly #agents: AgentRefresh;
	/** Histories made storable and their JSON text, kept while they stay the same. */
	readonly #storable = new TextMemo(storableHistory);
	readonly #json = new TextMemo((text) => JSON.stringify(text));
	/** Each draft's JSON pieces by its document's version, kept while it stays the same (made as read). */
	readonly #draftJson = new TextMemo<readonly string[] | null, object>(() => null);
	/** Each part of a dirty tab's text as a draft's JSON, by its key, kept from one save to the next. */
	readonly #stretchJson = new StretchMemo();
	/** The keys of each draft's parts by its document's version: a draft taken whole from `#draftJson` keeps its parts' encodings too. */
	readonly #draftKeys = new TextMemo<readonly object[], object>(() => []);
	/** What the store holds: a save sends only what changed since. */
	readonly #parts = new StoredParts();

	#deps: SessionStoreDeps;

	constructor(deps: SessionStoreDeps) {
		this.#deps = deps;
		this.#agents = new AgentRefresh({
			ask: async (id) => (await deps.sessions.panes.get(id)?.agentSession()) ?? null,
			apply: (id, found) => {
				const record = deps.sessions.find(id)?.session;
				if (!record || (record.agent === found.agent && record.agentSessionId === found.sessionId)) return false;
				record.agent = found.agent;
				record.agentSessionId = found.sessionId;
				return true;
			},
			changed: () => this.scheduleSessionSave()
		});
	}

	get available(): boolean {
		return this.#available;
	}

	/** Settles once the restore has added every project and terminal it brings back. */
	get restored(): Promise<void> {
		return this.#restoring;
	}

	/** How many restored terminals wait for their history, counting those still to be made. */
	get restoresPending(): number {
		return this.pendingTerminalRestores.size + this.#terminalsToAdd;
	}

	/**
	 * Re-creates the stored session: "empty" when none is stored, "blocked" when it cannot be read
	 * or fails the check (saving then stays off, so nothing overwrites it), else "restored".
	 */
	async restoreSession(): Promise<RestoreAnswer> {
		let loaded: LoadAnswer;
		mark('kivo-restore-load');
		try {
			loaded = loadAnswer(await invoke<unknown>('session_load', { withStatus: true, withoutHistories: true, withoutDrafts: true }));
			measure('kivo-restore-load');
		} catch (error) {
			if (error === NOT_IMPLEMENTED) {
				this.#available = false;
				return 'empty';
			}
			showAttentionToast(translate('sessionRestoreFailed', { reason: String(error) }), RESTORE_FAILED_MS);
			return 'blocked';
		}
		const { recovered, historyKey, historyBytes, draftBytes } = loaded;
		let text = loaded.text;
		if (text === '') return 'empty';
		// The newest copy was damaged and an older one came back: the user should know what is missing.
		if (recovered !== null) showAttentionToast(translate('sessionRecovered', { reason: recovered }), RESTORE_FAILED_MS);
		let stored = validateSessionPayload(text);
		const panes = stored && stored.sessions.length > 0 ? this.#deps.preparePanes?.() : undefined;
		let apart = historyKey !== null && historyBytes !== null;
		if (apart && (stored?.sessions.length !== historyBytes!.length || (draftBytes !== null && stored.tabs.length !== draftBytes.length))) {
			// Salvaging needs the histories in place (and lengths that do not fit are no use): the
			// whole text is asked for again.
			text = (await loadWholeText().catch(() => null)) ?? text;
			stored = validateSessionPayload(text);
			apart = false;
		}
		if (!stored) {
			// What passes on its own comes back; saving stays off, so the stored text is kept as it is.
			showAttentionToast(translate('sessionRestoreFailed', { reason: 'invalid-session' }), RESTORE_FAILED_MS);
			const salvaged = salvageSessionPayload(text);
			if (salvaged) await this.#restore(salvaged, false);
			return 'blocked';
		}
		const shown = shownSessionIndex(stored.sessions, stored.activeProject ?? stored.projects[0] ?? null);
		if (apart) {
			this.#histories = new StoredHistories(
				(history) => invoke<string>('session_load', { history, historyKey }),
				historyBytes!
			);
			if (draftBytes !== null) {
				const drafts = new StoredHistories((draft) => invoke<string>('session_load', { draft, historyKey }), draftBytes.map((n) => n ?? 0));
				this.#laterDraft = (index) => {
					const bytes = draftBytes[index];
					if (bytes === null || bytes === undefined) return null;
					const text = () => {
						const fetched = drafts.text(index);
						// Its document keeps it from now on; a save tells it unchanged by its text.
						fetched.then((text) => {
							drafts.release(index);
							const path = stored?.tabs[index]?.path;
							if (path !== undefined) this.#parts.fetchedDraft(path, text);
						}, () => {});
						return fetched;
					};
					return { bytes, text };
				};
			}
			// The shown terminal's history crosses while projects and tabs are opened.
			if (shown >= 0) this.#histories.text(shown).catch(() => {});
		}
		// The store holds what was just loaded: a save sends what changed since.
		if (apart) this.#parts.restored(historyKey!, stored.tabs.map((tab, i) => ({ ...tab, stored: (draftBytes?.[i] ?? null) !== null })));
		// The tabs' files are read once the shown terminal's pane can be made (`PANE_CODE_WAIT_MS`).
		const paneCode = shown >= 0 && panes ? Promise.race([panes, new Promise((later) => setTimeout(later, PANE_CODE_WAIT_MS))]) : undefined;
		const restored = await this.#restore(stored, true, paneCode);
		// The rest in the background, so a save soon after the restore has them at hand; only once
		// the shown terminal holds its own and is painted: each answer is a long string the page
		// parses, and they would otherwise take turns with the writing of the shown one.
		void restored.shown.then(() => this.#histories?.fetchAll());
		return 'restored';
	}

	/**
	 * Re-creates the stored session on the page: the shown project first and alone, with its
	 * terminals and the tabs; then, once the shown terminal holds its history and the page is
	 * painted with it, the other projects with their terminals, all at once (`#restoring` settles
	 * then). Each project and terminal makes the page larger, the shown terminal's pane and the
	 * editor restyle the whole page a few times as they appear, and every card is laid out and
	 * painted: with all of them made first, the shown state came on screen 150-200 ms later.
	 * Answers with `shown`, settled once the shown terminal holds its history and is painted (or
	 * waited long enough).
	 */
	async #restore(stored: SessionPayload, whole: boolean, readAfter?: Promise<unknown>): Promise<{ shown: Promise<void> }> {
		const deps = this.#deps;
		let restoreDone = () => {};
		this.#restoring = new Promise<void>((done) => (restoreDone = done));
		this.restoredAt = stored.savedAt;
		deps.layout.applyStored(stored.layout);
		// The projects not shown wait for the shown terminal, however the restore ends.
		let settleLater = () => {};
		const later = new Promise<void>((settle) => (settleLater = settle));
		let shown: Promise<void> = Promise.resolve();
		let addOthers: Promise<void> = Promise.resolve();
		let drafts = 0;
		const opening = deps.projects.openProjects(stored.projects, { shown: stored.activeProject, later });
		// The tabs' files are read while the projects are listed; the tabs are made once the shown
		// project is in and every root has answered (a tab is a note by the roots that open).
		let openRoots: readonly string[] = [];
		const opened = Promise.all([opening.first, opening.listed]).then(([, roots]) => void (openRoots = roots));
		const rootOf = (path: string) => rootFor(path, stored.projects);
		const isNote = (path: string) => openRoots.some((root) => deps.isNoteUnder?.(root, path) ?? false);
		const tabs = deps.tabs.restoreTabs(stored.tabs, stored.activeTab, { rootFor: rootOf, opened, laterDraft: this.#laterDraft, readAfter, isNote });
		tabs.catch(() => {});
		// No pane mounts until the shown one may; the others once it is painted.
		const showFirst = deps.sessions.holdMounts((previous) => this.#paceMount(previous));
		if (stored.sessions.length > 1) this.#input.start();
		try {
			mark('kivo-restore-projects');
			// Just listed and its branch asked for: the active project needs no refresh here.
			const first = await opening.first;
			measure('kivo-restore-projects');
			if (first) deps.projects.showProject(first.id);
			const indexed = [...stored.sessions.entries()];
			const ofFirst = indexed.filter(([, s]) => first !== null && s.projectRoot === first.root);
			// The terminals are made while the tabs' files are still on their way: the shown
			// terminal's history and shell are fetched and started meanwhile.
			const shownId = this.#createSessions(ofFirst, await Promise.all(ofFirst.map(([, s]) => restoredAgent(s))));
			const applied =
				shownId !== null && this.pendingTerminalRestores.has(shownId)
					? new Promise<void>((done) => this.#whenApplied.set(shownId, done))
					: Promise.resolve();
			// Each mount holds the page a while: the others wait until the shown one is on screen.
			shown = Promise.race([applied, new Promise((later) => setTimeout(later, SHOWN_FIRST_MS))]).then(() => painted());
			showFirst(shown);
			// The others, with their terminals in the same change of the page, once the shown
			// terminal holds its history and the shown tab is in the editor, and that is painted.
			const theirs = indexed.filter(([, s]) => s.projectRoot !== first?.root);
			this.#terminalsToAdd = theirs.length;
			const rest = opening.listed.then((roots) => {
				const open = new Set(roots);
				const opened = theirs.filter(([, s]) => open.has(s.projectRoot));
				this.#terminalsToAdd = opened.length;
				return Promise.all(opened.map(([, s]) => restoredAgent(s))).then((agents) => ({ opened, agents }));
			});
			const shownReady = Promise.all([applied, tabs.catch(() => {})]);
			const shownPainted = () =>
				Promise.race([shownReady, new Promise((wait) => setTimeout(wait, SHOWN_ALONE_MS))]).then(() => painted());
			// With no other project to add, saving starts at once.
			const othersAfter = opening.listed.then((roots) => (roots.some((root) => root !== first?.root) ? shownPainted() : undefined));
			addOthers = Promise.all([othersAfter, rest]).then(([, { opened, agents }]) => {
				mark('kivo-restore-others');
				opening.addRest();
				this.#createSessions(opened, agents);
				measure('kivo-restore-others');
			});
			mark('kivo-restore-tabs');
			drafts = await tabs;
			measure('kivo-restore-tabs');
			deps.layout.setEditorCollapsed(stored.layout.editorCollapsed ?? deps.tabs.list.length === 0);
			mark('kivo-restore-shown');
			void shown.then(() => measure('kivo-restore-shown'));
		} finally {
			// However the restore ends, the panes are let in, and saving follows the others.
			showFirst(shown);
			void shown.then(settleLater);
			void addOthers
				.catch((e) => reportError('restore', e))
				.finally(() => {
					this.#terminalsToAdd = 0;
					this.savingEnabled = whole;
					this.#awaitSettled();
					restoreDone();
				});
		}
		if (whole && (stored.sessions.length > 0 || drafts > 0)) {
			const message = translate('restoredSession', {
				at: formatStamp(this.restoredAt),
				drafts: plural(drafts, 'draftsOne', 'draftsFew', 'draftsMany'),
				sessions: plural(stored.sessions.length, 'termsOne', 'termsFew', 'termsMany')
			});
			showToast(message, RESTORED_MS);
		}
		// Wrapped: an async function's answer that is a promise would be waited for.
		return { shown };
	}

	/**
	 * Re-creates stored terminal sessions (each with its index among them, and its agent as
	 * `restoredAgent` answered it) in their open projects, each a plain shell waiting for its
	 * history; answers the session then shown, if any.
	 */
	#createSessions(sessions: readonly (readonly [number, StoredSession])[], agents: readonly RestoredAgent[]): number | null {
		const deps = this.#deps;
		const activeOf = new Map<number, number>();
		sessions.forEach(([index, s], i) => {
			const project = deps.projects.byRoot(s.projectRoot);
			if (!project) return;
			const { agent, agentSessionId } = agents[i];
			const id = deps.sessions.createSession(project, { name: s.name, cwd: s.cwd ?? undefined, agent, agentSessionId });
			this.pendingTerminalRestores.set(id, { ...s, agent, agentSessionId, index });
			this.#parts.restoredTerminal(id, index);
			if (s.active) activeOf.set(project.id, id);
		});
		for (const [projectId, sessionId] of activeOf) {
			const project = deps.projects.byId(projectId);
			if (project) project.activeSession = sessionId;
		}
		return deps.projects.byId(deps.projects.activeId ?? -1)?.activeSession ?? null;
	}

	/** Automatic saves wait from now until no restored terminal waits for its history. */
	#awaitSettled(): void {
		if (this.pendingTerminalRestores.size === 0) {
			this.#input.stop();
			return;
		}
		const settled = new Promise<void>((done) => (this.#settle = done));
		const bound = new Promise<void>((later) => setTimeout(later, RESTORE_SETTLE_MS));
		this.#settled = Promise.race([settled, bound]);
	}

	/** A restored terminal no longer waits for its history. */
	#donePending(sessionId: number): void {
		if (!this.pendingTerminalRestores.delete(sessionId)) return;
		this.#whenDone.get(sessionId)?.();
		this.#whenDone.delete(sessionId);
		// The restore may have terminals still to add: their wait starts once they are made.
		if (this.pendingTerminalRestores.size > 0 || this.#terminalsToAdd > 0) return;
		this.#settle();
		this.#input.stop();
	}

	/** When the next terminal of a restore may mount after `previous` did (`PACE_BOUND_MS`). */
	async #paceMount(previous: number | null): Promise<void> {
		if (this.pendingTerminalRestores.size === 0) return new Promise((later) => setTimeout(later, 0));
		if (previous !== null && this.pendingTerminalRestores.has(previous)) {
			const done = new Promise<void>((resolve) => this.#whenDone.set(previous, resolve));
			await Promise.race([done, new Promise((later) => setTimeout(later, PACE_BOUND_MS))]);
		}
		await painted(PAINT_BOUND_MS);
		await this.#input.quiet(QUIET_MS);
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
	async applyRestoredTerminal(sessionId: number): Promise<void> {
		const entry = this.pendingTerminalRestores.get(sessionId);
		const pane = this.#deps.sessions.panes.get(sessionId);
		if (!entry || !pane || this.#applying.has(sessionId)) return;
		this.#applying.add(sessionId);
		const at = formatStamp(this.restoredAt);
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
			this.#parts.applied(sessionId, history);
		} catch (error) {
			// The store still holds the history: saves keep it by its index, with what the pane
			// shows from now on after it, instead of storing the pane's text alone.
			this.#parts.applied(sessionId, '');
			showAttentionToast(translate('historyRestoreFailed', { name: entry.name, reason: String(error) }));
		} finally {
			this.#donePending(sessionId);
			this.#applying.delete(sessionId);
			pane.releaseOutput();
			this.#histories?.release(entry.index);
			this.#whenApplied.get(sessionId)?.();
			this.#whenApplied.delete(sessionId);
		}
		pane.refitNow();
		const cmd = resumeCommand(entry.agent, entry.agentSessionId);
		if (cmd && this.#deps.prefs.resumeAgents) {
			// The launcher is a long script; the notice names what it runs.
			pane.writeNotice(translate('resumingAgent', { cmd: resumeLabel(entry.agent!, entry.agentSessionId!) }));
			void pane.runCommandWhenReady(cmd).catch((e) => reportError('resume agent', e));
		}
	}

	/**
	 * A terminal's history as it stands; one whose stored history is not in its pane yet keeps
	 * that, fetched first if need be (a failed fetch fails the save: nothing is stored without it).
	 */
	async #historyOf(id: number, pause: Pause): Promise<string> {
		const entry = this.pendingTerminalRestores.get(id);
		if (entry) return this.#storedHistory(entry);
		const pane = this.#deps.sessions.panes.get(id);
		const restored = this.#restoredText.get(id);
		if (pane?.readHistoryAfterRestore && restored !== undefined) {
			const after = await pane.readHistoryAfterRestore(pause);
			if (after !== null) return after === '' ? restored : `${restored}\n${after}`;
			// Its restored rows left the buffer: the pane's own text from now on.
			this.#restoredText.delete(id);
		}
		return (await pane?.readHistory(pause)) ?? '';
	}

	/**
	 * The payload of the page's records with the terminals' histories read beforehand
	 * (`#readHistories`); `storable` tells whether they still need cutting. `draftOf` answers a
	 * dirty tab's draft in place of its editor's text.
	 */
	buildPayload(histories: ReadonlyMap<number, string>, storable = true, draftOf?: (tab: TabRecord) => string | null): BuiltPayload {
		const deps = this.#deps;
		return buildSessionPayload({
			now: Date.now(),
			projects: deps.projects.list,
			activeProjectId: deps.projects.activeId,
			tabs: deps.tabs.list,
			activeTabId: deps.tabs.activeId,
			draftOf: draftOf ?? ((tab) => deps.tabs.textOf(tab)),
			historyOf: (id) => histories.get(id) ?? '',
			storableHistory: storable ? (text) => this.#storable.of(text) : (text) => text,
			layout: deps.layout.values()
		});
	}

	/**
	 * Every stored terminal's history, read, cut and encoded in slices of the page's time with a
	 * pause between them, so a save of many long histories never holds the page: a terminal with
	 * no output since the last save costs nothing (the pane keeps its text, the memos the rest).
	 * With `parts`, what the store holds already is not sent again: a terminal still waiting for
	 * its stored history is not even fetched.
	 */
	async #readHistories(parts: boolean, drafts: Map<string, ReadDraft>): Promise<Map<number, ReadHistory>> {
		const out = new Map<number, ReadHistory>();
		let sliceStart = performance.now();
		const pause: Pause = () =>
			performance.now() - sliceStart > SLICE_MS
				? new Promise<void>((resume) => setTimeout(resume, 0)).then(() => void (sliceStart = performance.now()))
				: null;
		const tabs = this.#deps.tabs;
		for (const tab of tabs.list) {
			if (!tab.dirty || tab.path === null || tab.preview !== null) continue;
			// No version: no text in the page (a draft the store kept back goes by its index).
			const version = tabs.versionOf(tab);
			if (version === null) continue;
			let from = parts ? this.#parts.draftIndex(tab.path, version) : null;
			// A draft restored or fetched from the store is known by its text: compared as it is read.
			const stored = from === null && parts ? this.#parts.draftText(tab.path) : null;
			let json: readonly string[] | null = null;
			// However this save takes the draft, its parts' encodings stay for the next edit.
			if (this.#draftKeys.has(version)) for (const key of this.#draftKeys.of(version)) this.#stretchJson.get(key);
			if (from === null && stored === null && this.#draftJson.has(version)) json = this.#draftJson.of(version);
			else if (from === null) {
				// Encoded as it is read: the version read is the one asked for above (no await between).
				const encoded = new DraftJson(this.#stretchJson);
				let at = 0;
				let same = stored !== null;
				await tabs.readStretchesOf(tab, pause, (stretch) => {
					encoded.add(stretch);
					same &&= stored!.text.startsWith(stretch.text, at);
					at += stretch.length;
				});
				json = encoded.done();
				this.#draftJson.set(version, json);
				this.#draftKeys.set(version, encoded.keys);
				if (same && at === stored!.text.length) from = stored!.index;
			}
			drafts.set(tab.path, { name: tab.name, version, json, from });
			await pause();
		}
		for (const project of this.#deps.projects.list.slice(0, MAX_PROJECTS)) {
			for (const s of project.sessions) {
				const index = parts ? this.#parts.indexOf(s.id) : null;
				if (index !== null && this.pendingTerminalRestores.has(s.id)) {
					out.set(s.id, { read: null, sent: { text: '', from: index } });
					continue;
				}
				// Reading, cutting and encoding a long history are each a span of page time.
				const read = wellFormed(await this.#historyOf(s.id, pause));
				await pause();
				const sent = historyPart(parts ? this.#parts.historyOf(s.id) : null, read, (text) => this.#storable.of(text));
				await pause();
				await this.#encode(sent.text, pause);
				out.set(s.id, { read, sent });
			}
		}
		return out;
	}

	/** Makes the JSON text of a history or draft ready for the payload, a slice at a time when new. */
	async #encode(text: string, pause: Pause): Promise<void> {
		if (this.#json.has(text)) this.#json.of(text);
		else this.#json.set(text, await jsonInSlices(text, pause));
		await pause();
	}

	/**
	 * Saves the session and answers its checkpoint, or null (saving off, quitting without
	 * `force`, or a failure; a forced save shows the failure). A save asked for while another
	 * runs starts after it; asked for while one already waits, it is that one (which reads the
	 * page when it starts, so it stores what both would have): saves of a large session queued
	 * behind a slow one would otherwise run back to back.
	 */
	saveSession(force = false): Promise<string | null> {
		const waiting = this.#waiting;
		if (waiting) {
			waiting.force ||= force;
			return waiting.run;
		}
		const next: { force: boolean; run: Promise<string | null> } = { force, run: Promise.resolve(null) };
		next.run = this.#chain.then(() => {
			this.#waiting = null;
			return this.#save(next.force);
		});
		this.#waiting = next;
		this.#chain = next.run.catch(() => {});
		return next.run;
	}

	async #save(force: boolean): Promise<string | null> {
		// A save asked for while the restore still adds projects stores them too.
		await this.#restoring;
		if (!this.savingEnabled || !this.#available || (this.quitting && !force)) return null;
		mark('kivo-save-agents');
		await this.refreshAllAgentSessions();
		measure('kivo-save-agents');
		const parts = this.#parts.base !== null;
		const answer = await this.#saveOnce(force, parts);
		// The store did not take what it was to keep from its copy (another, or none): all of it goes.
		if (answer === RESEND) {
			this.#parts.forget();
			const again = await this.#saveOnce(force, false);
			return again === RESEND ? null : again;
		}
		return answer;
	}

	/** One save; with `parts` it sends only what changed, and answers `RESEND` where the store refused that. */
	async #saveOnce(force: boolean, parts: boolean): Promise<string | null | typeof RESEND> {
		mark('kivo-save-read');
		let histories: Map<number, ReadHistory>;
		const drafts = new Map<string, ReadDraft>();
		const tabs = this.#deps.tabs;
		try {
			// A draft the store kept back goes by its index; a save that sends everything fetches it.
			const unknown = tabs.list.some((t) => tabs.draftStored(t) && (!parts || this.#parts.storedDraftIndex(t.path!) === null));
			if (unknown) await tabs.fetchStoredDrafts();
			histories = await this.#readHistories(parts, drafts);
		} catch (error) {
			// A stored history that did not come back: saving without it would lose it.
			if (force) showAttentionToast(translate('sessionSaveFailed', { reason: String(error) }));
			return null;
		} finally {
			measure('kivo-save-read');
		}
		const built = performance.now();
		mark('kivo-save-build');
		const sent = new Map([...histories].map(([id, h]) => [id, h.sent.text]));
		// The drafts read go in pieces, after the payload is built; a tab still dirty now and not
		// read (it became dirty meanwhile) gives its text here.
		const still = new Set<string>();
		const draftOf = (tab: TabRecord) => {
			if (tab.path === null || !drafts.has(tab.path)) return tabs.textOf(tab);
			still.add(tab.path);
			return null;
		};
		const { payload, oversizedDrafts, sessionIds } = this.buildPayload(sent, false, draftOf);
		const kept: StoredRefs = { histories: [], drafts: [] };
		const storedDraft = new Set(tabs.list.filter((t) => t.path !== null && tabs.draftStored(t)).map((t) => t.path));
		const versions: (object | null)[] = payload.tabs.map(() => null);
		const draftJson = new Map<number, readonly string[]>();
		sessionIds.forEach((id, i) => {
			const from = histories.get(id)?.sent.from ?? null;
			if (from !== null) kept.histories.push(i, from);
		});
		payload.tabs.forEach((tab, i) => {
			if (storedDraft.has(tab.path)) {
				const from = this.#parts.storedDraftIndex(tab.path);
				if (from !== null) kept.drafts.push(i, from);
				return;
			}
			const read = still.has(tab.path) ? drafts.get(tab.path) : undefined;
			if (!read) return;
			if (read.from !== null) kept.drafts.push(i, read.from);
			else if (read.json !== null) draftJson.set(i, read.json);
			else return void oversizedDrafts.push({ path: tab.path, name: read.name });
			versions[i] = read.version;
		});
		const saved: SavedSession = {
			base: '',
			histories: sessionIds.map((id) => ({ id, read: histories.get(id)?.read ?? null })),
			drafts: payload.tabs.map((tab, i) => ({ path: tab.path, version: versions[i], stored: storedDraft.has(tab.path) }))
		};
		measure('kivo-save-build');
		// Building reads every draft, encoding writes every piece: two spans of page time, not one.
		if (performance.now() - built > SLICE_MS) await new Promise((resume) => setTimeout(resume, 0));
		const pieces = eachPayloadPart(
			payloadPieces(payload, (text) => this.#json.of(text), (i) => draftJson.get(i)),
			PART_CHARS
		);
		this.#storable.settle();
		this.#json.settle();
		this.#draftJson.settle();
		this.#draftKeys.settle();
		this.#stretchJson.settle();
		this.#warnOversized(oversizedDrafts);
		const base = this.#parts.base;
		const named = parts && base !== null && (kept.histories.length > 0 || kept.drafts.length > 0);
		mark('kivo-save-send');
		try {
			const checkpoint = await this.#send(pieces, named ? { base, ...kept } : null);
			if (checkpoint !== null) this.#parts.record({ ...saved, base: checkpoint });
			return checkpoint;
		} catch (error) {
			if (named && error !== NOT_IMPLEMENTED) return RESEND;
			this.#parts.forget();
			if (error === NOT_IMPLEMENTED) this.#available = false;
			else if (force) showAttentionToast(translate('sessionSaveFailed', { reason: String(error) }));
			return null;
		} finally {
			measure('kivo-save-send');
		}
	}

	/**
	 * One toast for a tab whose draft is too large to keep, not one at every save while it stays
	 * so; once it is saved, closed or small enough, growing too large again tells it again.
	 */
	#warnOversized(oversized: readonly OversizedDraft[]): void {
		const now = new Set(oversized.map((d) => d.path));
		for (const { path, name } of oversized) {
			if (!this.#warnedDrafts.has(path)) showAttentionToast(translate('draftTooLarge', { name }));
		}
		this.#warnedDrafts = now;
	}

	/**
	 * Sends the payload's parts and answers the checkpoint: a small payload in one message, a
	 * large one part by part, each its own call, so the page runs between them instead of being
	 * held while many megabytes are encoded and posted at once.
	 */
	async #send(parts: Iterator<string, void>, kept: (StoredRefs & { base: string }) | null): Promise<string | null> {
		const named = kept ? { base: kept.base, storedHistories: kept.histories, storedDrafts: kept.drafts } : {};
		const first = parts.next();
		let next = parts.next();
		if (next.done) return invoke<string>('session_save', { payload: first.done ? '' : first.value, ...named });
		const upload = `${Date.now().toString(36)}-${++this.#uploads}`;
		await invoke('session_save', { upload, index: 0, piece: first.value });
		let index = 1;
		// Each part is cut from the payload only once the one before it has gone.
		for (; !next.done; next = parts.next()) await invoke('session_save', { upload, index: index++, piece: next.value });
		return invoke<string>('session_save', { upload, parts: index, ...named });
	}

	/** A save 4 s from now, unless one is pending already (later calls do not move it). */
	scheduleSessionSave(): void {
		if (this.#pending !== null || this.quitting) return;
		this.#pending = setTimeout(() => {
			this.#pending = null;
			this.autoSave().catch((e) => reportError('session save', e));
		}, SAVE_DELAY_MS);
	}

	/** The timer's and the changes' save: once a restore's terminals hold their histories. */
	autoSave(): Promise<string | null> {
		return this.#restoring.then(() => this.#settled).then(() => this.saveSession());
	}

	cancelScheduledSave(): void {
		if (this.#pending !== null) clearTimeout(this.#pending);
		this.#pending = null;
	}

	/** A closed session's refresh state goes with it. */
	forgetAgentSessionRefresh(sessionId: number): void {
		this.#agents.forget(sessionId);
		this.#parts.drop(sessionId);
		this.#restoredText.delete(sessionId);
		// Closed before its pane took its history: nothing waits for it any more.
		if (!this.#applying.has(sessionId)) this.#donePending(sessionId);
	}

	/** A terminal's output: which agent session runs there may have changed. */
	refreshAgentSession(sessionId: number, force = false): Promise<AgentSession | null> {
		return this.#agents.refresh(sessionId, force);
	}

	refreshAllAgentSessions(): Promise<void> {
		return this.#agents.refreshAll(this.#deps.projects.list.flatMap((p) => p.sessions.map((s) => s.id)));
	}

	/**
	 * The quit flow of "kivo://quit-requested": busy terminals, unsaved tabs, then save and quit.
	 * A request that names a signal (a logout, a kill of the app's process group) may have nobody
	 * to answer: it asks nothing, and the session keeps the unsaved edits as drafts.
	 */
	async requestQuit(request: unknown = null): Promise<void> {
		const deps = this.#deps;
		if (typeof request === 'object' && request !== null && 'signal' in request) {
			if (this.#unasked) return;
			this.#unasked = true;
			this.unsavedQuitOpen = false;
			await deps.tabs.flushNotes();
			if (!(await this.finishQuit('confirm_quit', false))) this.#unasked = false;
			return;
		}
		if (this.quitting) return;
		await deps.tabs.flushNotes();
		const busy = deps.projects.list.flatMap((p) =>
			p.sessions.filter((s) => s.status !== 'idle').map((s) => `${p.name}/${s.name}`)
		);
		if (busy.length > 0) {
			const answer = await askDialog(
				translate('busyQuitTitle'),
				translate('busyQuitBody', { list: busy.map((entry) => `• ${entry}`).join('\n') }),
				[
					{ id: 'cancel', label: translate('cancel'), tone: 'quiet' },
					{ id: 'quit', label: translate('quitAnyway'), tone: 'danger' }
				]
			);
			if (answer !== 'quit') return;
		}
		if (deps.tabs.dirtyCount > 0) {
			this.unsavedQuitOpen = true;
			return;
		}
		await this.finishQuit();
	}

	/** The answer of the unsaved-changes dialog: "save", "discard" or "cancel". */
	async onUnsavedQuitPick(id: string): Promise<void> {
		this.unsavedQuitOpen = false;
		if (id === 'cancel') return;
		if (id === 'save') {
			const unsaved = await this.#deps.tabs.saveDirtyTabs();
			if (unsaved > 0) {
				showAttentionToast(translate('untitledDiscarded', { n: unsaved }));
				return;
			}
		}
		await this.finishQuit();
	}

	/**
	 * Saves and quits (or restarts); answers whether the back end took it. Without session saving (a blocked restore) the stored files stay as they
	 * are: the user is asked once whether to quit without saving this session (not with `ask`
	 * false, which quits so at once). A back end without
	 * a session store has nothing to keep, so it quits at once.
	 */
	async finishQuit(command: 'confirm_quit' | 'relaunch' = 'confirm_quit', ask = true): Promise<boolean> {
		this.quitting = true;
		this.cancelScheduledSave();
		// Until the restore has added every project, saving is off for it, not for a failure.
		await this.#restoring;
		let args: Record<string, unknown>;
		if (!this.#available) {
			args = { discardSession: true };
		} else if (!this.savingEnabled && !ask) {
			args = { discardSession: true };
		} else if (!this.savingEnabled) {
			const answer = await askDialog(translate('quitDiscardTitle'), translate('quitDiscardBody'), [
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' },
				{ id: 'quit', label: translate('quitAnyway'), tone: 'danger' }
			]);
			if (answer !== 'quit') {
				this.quitting = false;
				return false;
			}
			args = { discardSession: true };
		} else {
			const checkpoint = await this.saveSession(true);
			if (checkpoint === null && this.#available) {
				this.quitting = false;
				return false;
			}
			args = checkpoint === null ? { discardSession: true } : { checkpoint };
		}
		try {
			await invoke(command, args);
			return true;
		} catch (error) {
			showAttentionToast(translate('sessionSaveFailed', { reason: String(error) }));
			this.quitting = false;
			return false;
		}
	}

	dispose(): void {
		this.cancelScheduledSave();
		this.#input.stop();
	}
}

/** A save's answer when the store refused to take parts from its copy. */
const RESEND = Symbol('resend');

/** Flat (payload index, stored index) pairs of the parts the store keeps from its copy. */
interface StoredRefs {
	histories: number[];
	drafts: number[];
}

/** Marks the start of one step of a save on the page's performance timeline. */
function mark(step: string): void {
	try {
		performance.mark(step);
	} catch {
		// A page without the timeline measures nothing.
	}
}

/** Measures one step of a save from its mark; only the last save's measure of each is kept. */
function measure(step: string): void {
	try {
		performance.clearMeasures(step);
		performance.measure(step, step);
		performance.clearMarks(step);
	} catch {
		// A page without the timeline measures nothing.
	}
}

interface LoadAnswer {
	text: string;
	recovered: string | null;
	/** Set when the histories were left out of `text`: the key to ask for them, and their lengths. */
	historyKey: string | null;
	historyBytes: number[] | null;
	/** Set when the drafts were left out too: each tab's draft length, null for a clean tab. */
	draftBytes: (number | null)[] | null;
}

/** `session_load`'s answer: the text with why an older copy came back, or the bare text. */
function loadAnswer(answer: unknown): LoadAnswer {
	if (typeof answer === 'string') return { text: answer, recovered: null, historyKey: null, historyBytes: null, draftBytes: null };
	const record = answer as { text?: unknown; recovered?: unknown; historyKey?: unknown; historyBytes?: unknown; draftBytes?: unknown } | null;
	const bytes = record?.historyBytes;
	const lengths = Array.isArray(bytes) && bytes.every((n) => typeof n === 'number') ? (bytes as number[]) : null;
	const key = typeof record?.historyKey === 'string' && lengths ? record.historyKey : null;
	const drafts = record?.draftBytes;
	const draftLengths = Array.isArray(drafts) && drafts.every((n) => n === null || typeof n === 'number') ? (drafts as (number | null)[]) : null;
	return {
		text: typeof record?.text === 'string' ? record.text : '',
		recovered: typeof record?.recovered === 'string' ? record.recovered : null,
		historyKey: key,
		historyBytes: key === null ? null : lengths,
		draftBytes: key === null ? null : draftLengths
	};
}

/** The stored text with its histories, as `session_load` answers it whole. */
async function loadWholeText(): Promise<string | null> {
	const answer = loadAnswer(await invoke<unknown>('session_load', { withStatus: true }));
	return answer.text === '' ? null : answer.text;
}

/** A restored terminal's agent, and the agent session it may resume. */
interface RestoredAgent {
	agent: Agent | null;
	agentSessionId: string | null;
}

/** A stored session's agent as the page takes it, with the id only while it can be resumed. */
async function restoredAgent(s: StoredSession): Promise<RestoredAgent> {
	const agent = isAgentName(s.agent) ? s.agent : null;
	const resolved = agent ? await resolveAgentSession({ ...s, agent }) : null;
	return { agent, agentSessionId: resolved?.agent === agent ? resolved.sessionId : null };
}

/**
 * The agent session a restored terminal may resume: a codex id as stored, a claude or grok one
 * only while the agent's own files still know it; null otherwise (the terminal starts plain).
 */
export async function resolveAgentSession(s: StoredSession): Promise<AgentSession | null> {
	if (!s.agent || !isAgentSessionId(s.agentSessionId)) return null;
	if (s.agent === 'codex') return { agent: 'codex', sessionId: s.agentSessionId };
	try {
		const found = await invoke<AgentSession | null>('pty_resolve_agent_session', {
			agent: s.agent,
			sessionId: s.agentSessionId,
			cwd: s.cwd ?? s.projectRoot
		});
		return found && isAgentName(found.agent) && isAgentSessionId(found.sessionId) ? found : null;
	} catch {
		return null;
	}
}
