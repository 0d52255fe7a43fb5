// The stored session as the rest of the page sees it: it builds the parts that restore it at
// start (`restore`, with the restored terminals' histories in `terminals`), save it (`saver`),
// follow which agent runs in each terminal (`agents`) and run the quit flow (`quit`), and callers
// reach each part for its job. It holds what the parts share: whether saving is on, whether the
// back end has a store at all, and the pending save's timer.
import type { Tabs } from '../editor/tabs.svelte';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import type { Projects } from '../projects/projects.svelte';
import type { SessionLiveness } from '../terminal/liveness.svelte';
import type { Sessions } from '../terminal/sessions.svelte';
import type { TerminalPanes } from '../terminal/terminalPanes';
import type { Preferences } from '../prefs/preferences.svelte';
import { AgentRefresh } from './agentRefresh';
import { QuitFlow } from './quitFlow.svelte';
import { sessionsAtWork } from './quitLists';
import { RestoredTerminals } from './restoredTerminals.svelte';
import { SessionRestore } from './sessionRestore';
import { SessionSaver, type SavedTabs } from './sessionSave';
import { StoredParts } from './storedParts';
import { SAVE_DELAY_MS } from './timings';

export type { RestoreAnswer } from './sessionRestore';

export interface SessionStoreDeps {
	layout: Pick<Layout, 'applyStored' | 'values' | 'setEditorCollapsed'>;
	projects: Pick<Projects, 'list' | 'activeId' | 'showProject' | 'byId' | 'byRoot' | 'openProjects' | 'refreshProject'>;
	tabs: SavedTabs & Pick<Tabs, 'dirtyCount' | 'restoring' | 'saving'>;
	sessions: Pick<Sessions, 'createSession' | 'find' | 'sessionsOf' | 'activeSessionOf' | 'setActiveSession' | 'all' | 'setAgentSession'>;
	/** The restored sessions' panes: held back while a restore runs, then given their histories. */
	panes: Pick<TerminalPanes, 'get' | 'holdMounts'>;
	/** Where each session's turn stands, for the quit question. */
	liveness: Pick<SessionLiveness, 'turnOf'>;
	prefs: Pick<Preferences, 'resumeAgents'>;
	/** Writes pending note edits and trashes blank notes before a quit. */
	flushNotes: () => Promise<void>;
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
	/** Which agent session runs in each terminal, asked of the terminals. */
	readonly agents: AgentRefresh;
	/** What the store holds: a save sends only what changed since. */
	readonly #parts = new StoredParts();
	/** The restored terminals and their histories, written back as their panes mount. */
	readonly terminals: RestoredTerminals;
	/** Re-creating the stored session at start. */
	readonly restore: SessionRestore;
	readonly saver: SessionSaver;
	readonly quit: QuitFlow;
	#deps: SessionStoreDeps;

	constructor(deps: SessionStoreDeps) {
		this.#deps = deps;
		this.agents = new AgentRefresh({
			ask: async (id) => (await deps.panes.get(id)?.agentSession()) ?? null,
			apply: (id, found) => deps.sessions.setAgentSession(id, found),
			changed: () => this.scheduleSessionSave()
		});
		const parts = this.#parts;
		const unavailable = () => void (this.#available = false);
		this.terminals = new RestoredTerminals({
			pane: (id) => deps.panes.get(id),
			parts,
			resumeAgents: () => deps.prefs.resumeAgents,
			restoredAt: () => this.restore.restoredAt
		});
		this.restore = new SessionRestore({
			...deps,
			terminals: this.terminals,
			parts,
			unavailable,
			ended: (whole) => void (this.#savingEnabled = whole)
		});
		this.saver = new SessionSaver({
			...deps,
			terminals: this.terminals,
			parts,
			mayStart: (force) => this.#savingEnabled && this.#available && (!this.quit.quitting || force),
			restored: () => this.restore.restored,
			refreshAgents: () => this.refreshAllAgentSessions(),
			unavailable
		});
		this.quit = new QuitFlow({
			tabs: deps.tabs,
			flushNotes: deps.flushNotes,
			busy: () =>
				sessionsAtWork(
					deps.projects.list.flatMap((p) =>
						deps.sessions
							.sessionsOf(p.id)
							.map((s) => ({ project: p.name, name: s.name, status: s.status, turn: deps.liveness.turnOf(s)?.phase ?? null }))
					)
				),
			available: () => this.#available,
			savingEnabled: () => this.#savingEnabled,
			restored: () => this.restore.restored,
			cancelScheduledSave: () => this.cancelScheduledSave(),
			saveSession: (force) => this.saver.saveSession(force),
			unkept: () => {
				const dirty = new Set(deps.tabs.list.filter((t) => t.dirty).map((t) => t.id));
				return this.saver.unkept.filter((d) => dirty.has(d.id)).map((d) => d.name);
			}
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

	/** A save 4 s from now, unless one is pending already (later calls do not move it). */
	scheduleSessionSave(): void {
		if (this.#pending !== null || this.quit.quitting) return;
		this.#pending = setTimeout(() => {
			this.#pending = null;
			this.autoSave().catch((e) => reportError('session save', e));
		}, SAVE_DELAY_MS);
	}

	/** The timer's and the changes' save: once a restore's terminals hold their histories. */
	autoSave(): Promise<string | null> {
		return this.restore.restored.then(() => this.terminals.settled).then(() => this.saver.saveSession());
	}

	cancelScheduledSave(): void {
		if (this.#pending !== null) clearTimeout(this.#pending);
		this.#pending = null;
	}

	/** The tab stored under `from` is stored under `to` now: the store's draft of it goes with it. */
	tabMoved(from: string, to: string): void {
		this.#parts.moveDraft(from, to);
	}

	/** A closed session's refresh state goes with it. */
	forgetAgentSessionRefresh(sessionId: number): void {
		this.agents.forget(sessionId);
		this.#parts.drop(sessionId);
		this.terminals.forget(sessionId);
	}

	/** Every terminal's agent session, asked at once (before a save). */
	refreshAllAgentSessions(): Promise<void> {
		return this.agents.refreshAll(this.#deps.sessions.all.map((s) => s.id));
	}

	dispose(): void {
		this.cancelScheduledSave();
		this.terminals.stop();
	}
}
