// The stored session as the rest of the page sees it: one object that restores it at start, saves
// it (on a timer, after changes and before quitting) and runs the quit flow. It holds what those
// share (whether saving is on, whether the back end has a store at all, the pending save's timer,
// which agent runs in each terminal) and hands each job to its own module.
import type { Tabs } from '../editor/tabs.svelte';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import type { Projects } from '../projects/projects.svelte';
import type { TabRecord } from '../projects/types';
import type { Sessions } from '../terminal/sessions.svelte';
import type { Preferences } from '../prefs/preferences.svelte';
import type { AgentSession } from '../terminal/agentSession';
import { AgentRefresh } from './agentRefresh';
import type { BuiltPayload } from './payload';
import { QuitFlow } from './quitFlow.svelte';
import { sessionsAtWork } from './quitFlow';
import { RestoredTerminals, type PendingRestore } from './restoredTerminals.svelte';
import { SessionRestore, type RestoreAnswer } from './sessionRestore';
import { SessionSaver } from './sessionSave';
import { StoredParts } from './storedParts';
import { SAVE_DELAY_MS } from './timings';

export type { RestoreAnswer } from './sessionRestore';
export type { PendingRestore } from './restoredTerminals.svelte';
export { resolveAgentSession } from './sessionLoad';
export {
	PANE_CODE_WAIT_MS,
	QUIET_MS,
	RESTORED_MS,
	RESTORE_FAILED_MS,
	RESTORE_SETTLE_MS,
	SAVE_DELAY_MS,
	SHOWN_ALONE_MS
} from './timings';

export interface SessionStoreDeps {
	layout: Pick<Layout, 'applyStored' | 'values' | 'setEditorCollapsed'>;
	projects: Pick<Projects, 'list' | 'activeId' | 'showProject' | 'byId' | 'byRoot' | 'openProjects' | 'refreshProject'>;
	tabs: Pick<
		Tabs,
		| 'list'
		| 'activeId'
		| 'dirtyCount'
		| 'textOf'
		| 'diskBase'
		| 'versionOf'
		| 'readStretchesOf'
		| 'restoreTabs'
		| 'flushNotes'
		| 'saveDirtyTabs'
		| 'draftStored'
		| 'fetchStoredDrafts'
	>;
	sessions: Pick<Sessions, 'createSession' | 'panes' | 'find' | 'holdMounts' | 'sessionsOf' | 'activeSessionOf' | 'setActiveSession' | 'all' | 'turnOf' | 'setAgentSession'>;
	prefs: Pick<Preferences, 'resumeAgents'>;
	/** Loads what a terminal pane needs ahead of the first one: a restore with terminals makes many. */
	preparePanes?: () => Promise<void>;
	/** Whether a path is a context note of the project at `root`. */
	isNoteUnder?: (root: string, path: string) => boolean;
}

export class SessionStore {
	/** Saves may run; off until start-up has settled, and for the whole run after a blocked restore. */
	#savingEnabled = $state(false);
	/** False when the back end has no session store: nothing is stored and quitting loses nothing. */
	#available = true;
	#pending: ReturnType<typeof setTimeout> | null = null;
	readonly #agents: AgentRefresh;
	/** What the store holds: a save sends only what changed since. */
	readonly #parts = new StoredParts();
	readonly #terminals: RestoredTerminals;
	readonly #restore: SessionRestore;
	readonly #saver: SessionSaver;
	readonly #quit: QuitFlow;
	#deps: SessionStoreDeps;

	constructor(deps: SessionStoreDeps) {
		this.#deps = deps;
		this.#agents = new AgentRefresh({
			ask: async (id) => (await deps.sessions.panes.get(id)?.agentSession()) ?? null,
			apply: (id, found) => deps.sessions.setAgentSession(id, found),
			changed: () => this.scheduleSessionSave()
		});
		const parts = this.#parts;
		const unavailable = () => void (this.#available = false);
		this.#terminals = new RestoredTerminals({
			pane: (id) => deps.sessions.panes.get(id),
			parts,
			resumeAgents: () => deps.prefs.resumeAgents,
			restoredAt: () => this.#restore.restoredAt
		});
		this.#restore = new SessionRestore({
			...deps,
			terminals: this.#terminals,
			parts,
			unavailable,
			ended: (whole) => void (this.#savingEnabled = whole)
		});
		this.#saver = new SessionSaver({
			...deps,
			terminals: this.#terminals,
			parts,
			mayStart: (force) => this.#savingEnabled && this.#available && (!this.quitting || force),
			restored: () => this.#restore.restored,
			refreshAgents: () => this.refreshAllAgentSessions(),
			unavailable
		});
		this.#quit = new QuitFlow({
			tabs: deps.tabs,
			busy: () =>
				sessionsAtWork(
					deps.projects.list.flatMap((p) =>
						deps.sessions.sessionsOf(p.id).map((s) => ({ project: p.name, name: s.name, status: s.status, turn: deps.sessions.turnOf(s)?.phase ?? null }))
					)
				),
			available: () => this.#available,
			savingEnabled: () => this.#savingEnabled,
			restored: () => this.#restore.restored,
			cancelScheduledSave: () => this.cancelScheduledSave(),
			saveSession: (force) => this.saveSession(force)
		});
	}

	/** Saves may run; off until start-up has settled, and for the whole run after a blocked restore. */
	get savingEnabled(): boolean {
		return this.#savingEnabled;
	}

	/** A start without a restored session has settled: saving starts. */
	enableSaving(): void {
		this.#savingEnabled = true;
	}

	get available(): boolean {
		return this.#available;
	}

	/** Settles once the restore has added every project and terminal it brings back. */
	get restored(): Promise<void> {
		return this.#restore.restored;
	}

	/** When the restored session was saved (0 before a restore). */
	get restoredAt(): number {
		return this.#restore.restoredAt;
	}

	/** The restored terminals still waiting for their history, by session id. */
	get pendingTerminalRestores(): ReadonlyMap<number, PendingRestore> {
		return this.#terminals.pending;
	}

	/** How many restored terminals wait for their history, counting those still to be made. */
	get restoresPending(): number {
		return this.#terminals.waiting;
	}

	/** A quit is under way: automatic saves stop, a forced save still runs. */
	get quitting(): boolean {
		return this.#quit.quitting;
	}

	/** The unsaved-changes dialog of a quit is open. */
	get unsavedQuitOpen(): boolean {
		return this.#quit.unsavedQuitOpen;
	}

	/** The page quits from now on: the scheduled save is dropped and no other is scheduled. */
	beginQuit(): void {
		this.#quit.begin();
	}

	/**
	 * Re-creates the stored session: "empty" when none is stored, "blocked" when it cannot be read
	 * or fails the check (saving then stays off, so nothing overwrites it), else "restored".
	 */
	restoreSession(): Promise<RestoreAnswer> {
		return this.#restore.restoreSession();
	}

	/** Puts a restored session's history and resume command into its pane, once it is mounted. */
	applyRestoredTerminal(sessionId: number): Promise<void> {
		return this.#terminals.apply(sessionId);
	}

	/**
	 * The payload of the page's records with the terminals' histories read beforehand;
	 * `storable` tells whether they still need cutting. `draftOf` answers a dirty tab's draft in
	 * place of its editor's text.
	 */
	buildPayload(histories: ReadonlyMap<number, string>, storable = true, draftOf?: (tab: TabRecord) => string | null): BuiltPayload {
		return this.#saver.buildPayload(histories, storable, draftOf);
	}

	/**
	 * Saves the session and answers its checkpoint, or null (saving off, quitting without
	 * `force`, or a failure: a forced save shows each, background saves the first of a run).
	 * Saves run one at a time.
	 */
	saveSession(force = false): Promise<string | null> {
		return this.#saver.saveSession(force);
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
		return this.#restore.restored.then(() => this.#terminals.settled).then(() => this.saveSession());
	}

	cancelScheduledSave(): void {
		if (this.#pending !== null) clearTimeout(this.#pending);
		this.#pending = null;
	}

	/** A closed session's refresh state goes with it. */
	forgetAgentSessionRefresh(sessionId: number): void {
		this.#agents.forget(sessionId);
		this.#parts.drop(sessionId);
		this.#terminals.forget(sessionId);
	}

	/** A terminal's output: which agent session runs there may have changed. */
	refreshAgentSession(sessionId: number, force = false): Promise<AgentSession | null> {
		return this.#agents.refresh(sessionId, force);
	}

	refreshAllAgentSessions(): Promise<void> {
		return this.#agents.refreshAll(this.#deps.sessions.all.map((s) => s.id));
	}

	/**
	 * The quit flow of "kivo://quit-requested": busy terminals, unsaved tabs, then save and quit.
	 * A request that names a signal may have nobody to answer: it asks nothing.
	 */
	requestQuit(request: unknown = null): Promise<void> {
		return this.#quit.requestQuit(request);
	}

	/** The answer of the unsaved-changes dialog: "save", "discard" or "cancel". */
	onUnsavedQuitPick(id: string): Promise<void> {
		return this.#quit.onUnsavedQuitPick(id);
	}

	/** Saves and quits (or restarts); answers whether the back end took it. */
	finishQuit(command: 'confirm_quit' | 'relaunch' = 'confirm_quit', ask = true): Promise<boolean> {
		return this.#quit.finishQuit(command, ask);
	}

	dispose(): void {
		this.cancelScheduledSave();
		this.#terminals.stop();
	}
}
