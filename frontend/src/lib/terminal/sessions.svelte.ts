// Terminal sessions of the projects: their records, the per-session maps, the handles of the
// mounted terminal panes, and the actions that create, select and close sessions.
import { askDialog } from '../dialogs/dialogs.svelte';
import { translate } from '../i18n/i18n.svelte';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import type { Preferences } from '../prefs/preferences.svelte';
import type { Projects } from '../projects/projects.svelte';
import type { Agent, ProjectRecord, SessionRecord, SessionStatus } from '../projects/types';
import type { TerminalPaneHandle } from './paneHandle';

export type { TerminalPaneHandle } from './paneHandle';

/** How long after a switch the terminal gets the keyboard, once the layout has settled. */
export const FOCUS_DELAY_MS = 30;

/** How long after creation a new pane gets the page's theme, font size and restored history. */
export const PANE_READY_MS = 60;

export interface NewSession {
	name?: string;
	startCmd?: string | null;
	cwd?: string;
	agent?: Agent | null;
	agentSessionId?: string | null;
}

export interface SessionsDeps {
	projects: Pick<Projects, 'list' | 'active' | 'activeId' | 'byId' | 'activateProject' | 'refreshProject' | 'storeList'>;
	layout: Pick<Layout, 'termVisible'>;
	prefs: Pick<Preferences, 'theme' | 'fontSize'>;
	/** Which view a session shows; a shown conversation keeps the keyboard from the terminal. */
	viewMode: (id: number) => 'terminal' | 'conversation';
	/** The folder dialog, for a new terminal without a project. */
	openFolder: () => void;
	/** Runs once a new session's pane is mounted (a restored session gets its history there). */
	paneMounted: (id: number) => Promise<void>;
	/** A closed session's agent session is no longer refreshed. */
	forgetSession: (id: number) => void;
}

export class Sessions {
	hasOutput = $state<Record<number, boolean>>({});
	lastOutputAt = $state<Record<number, number>>({});
	lastActivityAt = $state<Record<number, number>>({});
	pageClock = $state(Date.now());
	/** The session whose name is being edited on its chip, and the edit text. */
	renaming = $state<number | null>(null);
	renameText = $state('');
	readonly panes = new Map<number, TerminalPaneHandle>();
	#nextId = 1;

	#deps: SessionsDeps;

	constructor(deps: SessionsDeps) {
		this.#deps = deps;
	}

	/** The active project's active session. */
	readonly active = $derived.by(() => {
		const project = this.#deps.projects.active;
		return project?.sessions.find((s) => s.id === project.activeSession) ?? null;
	});

	readonly anySession = $derived.by(() => this.#deps.projects.list.some((p) => p.sessions.length > 0));

	find(id: number): { project: ProjectRecord; session: SessionRecord } | null {
		for (const project of this.#deps.projects.list) {
			const session = project.sessions.find((s) => s.id === id);
			if (session) return { project, session };
		}
		return null;
	}

	/** Adds a session to the project and selects it there; answers its id. */
	createSession(project: ProjectRecord, options: NewSession = {}): number {
		const id = this.#nextId++;
		const startCmd = options.startCmd ?? null;
		const plain = project.sessions.filter((s) => s.startCmd === null).length;
		project.sessions.push({
			id,
			name: options.name ?? `shell ${plain + 1}`,
			cwd: options.cwd ?? project.root,
			startCmd,
			agent: options.agent ?? null,
			agentSessionId: options.agentSessionId ?? null,
			status: 'idle',
			unseen: false
		});
		project.activeSession = id;
		const projectId = project.id;
		setTimeout(() => {
			const pane = this.panes.get(id);
			pane?.setTheme(this.#deps.prefs.theme);
			pane?.setFontSize(this.#deps.prefs.fontSize);
			this.#deps
				.paneMounted(id)
				.then(() => {
					if (this.#deps.projects.activeId === projectId) this.focusSessionTerminal(id);
				})
				.catch((e) => reportError('new terminal', e));
		}, PANE_READY_MS);
		return id;
	}

	/** A new session in the active project; without one the folder dialog opens. */
	newTerminal(name?: string, startCmd: string | null = null, agent: Agent | null = null): number | null {
		const project = this.#deps.projects.active;
		if (!project) {
			this.#deps.openFolder();
			return null;
		}
		this.#deps.layout.termVisible = true;
		return this.createSession(project, { name, startCmd, cwd: project.root, agent });
	}

	/** The project card's "new terminal": exactly one new session, in that project. */
	newTerminalInProject(projectId: number): void {
		const project = this.#deps.projects.byId(projectId);
		if (!project) return;
		if (this.#deps.projects.activeId !== projectId) {
			const had = project.sessions.length > 0;
			this.#deps.projects.activateProject(projectId);
			if (had) this.newTerminal();
		} else {
			this.newTerminal();
		}
	}

	/** A new session running an agent in the active project, named after it ("claude 2", ...). */
	runAgent(agent: Agent): void {
		const project = this.#deps.projects.active;
		if (!project) {
			this.#deps.openFolder();
			return;
		}
		const taken = new Set(project.sessions.map((s) => s.name));
		let name: string = agent;
		for (let n = 2; taken.has(name); n++) name = `${agent} ${n}`;
		// The agent's launcher command comes with the agent launcher; until then it is a plain shell.
		this.newTerminal(name, null, agent);
	}

	/** A project just became active: its session shows and gets the keyboard, or a first one starts. */
	enterProject(project: ProjectRecord): void {
		if (project.sessions.length === 0) {
			this.newTerminal();
			return;
		}
		this.#deps.layout.termVisible = true;
		if (!project.sessions.some((s) => s.id === project.activeSession)) project.activeSession = project.sessions[0].id;
		const sessionId = project.activeSession!;
		setTimeout(() => this.focusSessionTerminal(sessionId), FOCUS_DELAY_MS);
	}

	selectSession(id: number): void {
		const found = this.find(id);
		if (!found) return;
		const { project } = found;
		if (this.#deps.projects.activeId !== project.id) {
			this.#deps.projects.activeId = project.id;
			this.#deps.projects.refreshProject(project);
			this.#deps.projects.storeList();
		}
		project.activeSession = id;
		this.#deps.layout.termVisible = true;
		setTimeout(() => this.focusSessionTerminal(id), FOCUS_DELAY_MS);
	}

	/** Closes a session, asking first while it runs something. */
	async closeSession(id: number): Promise<void> {
		const found = this.find(id);
		if (!found) return;
		if (found.session.status !== 'idle') {
			const answer = await askDialog(
				translate('closeBusySessionTitle'),
				translate('closeBusySessionBody', { name: found.session.name }),
				[
					{ id: 'yes', label: translate('closeAnyway'), tone: 'danger' },
					{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
				]
			);
			if (answer !== 'yes') return;
		}
		const again = this.find(id);
		if (!again) return;
		const { project } = again;
		const at = project.sessions.findIndex((s) => s.id === id);
		project.sessions.splice(at, 1);
		this.panes.delete(id);
		this.#deps.forgetSession(id);
		if (project.activeSession === id) {
			project.activeSession = (project.sessions[at] ?? project.sessions[project.sessions.length - 1])?.id ?? null;
			if (project.activeSession === null && this.#deps.projects.activeId === project.id) this.#deps.layout.termVisible = false;
		}
	}

	/** A closing project's sessions: their panes unmount with the record and end their shells. */
	dropProject(project: ProjectRecord): void {
		for (const s of project.sessions) {
			this.panes.delete(s.id);
			this.#deps.forgetSession(s.id);
		}
	}

	projectStatus(project: ProjectRecord): Exclude<SessionStatus, 'idle'> | null {
		if (project.sessions.some((s) => s.status === 'waiting')) return 'waiting';
		if (project.sessions.some((s) => s.status === 'working')) return 'working';
		return null;
	}

	/** Refits the session's terminal and gives it the keyboard, unless its conversation shows. */
	focusSessionTerminal(id: number): void {
		const pane = this.panes.get(id);
		if (!pane || this.#deps.viewMode(id) === 'conversation') return;
		pane.refitNow();
		if (this.renaming === null) pane.focusTerm();
	}

	forEachPane(action: (pane: TerminalPaneHandle) => void): void {
		for (const pane of this.panes.values()) action(pane);
	}

	/** The 1 s clock that session phases are measured against. */
	tick(now = Date.now()): void {
		this.pageClock = now;
	}

	/** The 5 s reachability probe of stalled agent sessions; it comes with the terminal pane. */
	probeNetwork(): void {}
}
