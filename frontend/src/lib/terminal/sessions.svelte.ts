// Terminal sessions of the projects: each project's sessions and the one it shows, the actions
// that create, select, rename and close them, and what their panes report of them (status,
// output nobody has seen, the agent session running in them). The panes themselves are
// `TerminalPanes`', and whether a session is alive and getting on is `SessionLiveness`'.
import { SvelteMap } from 'svelte/reactivity';
import { askDialog } from '../dialogs/dialogs.svelte';
import { translate } from '../i18n/i18n.svelte';
import { markFocus, whileLoose, type HandOver } from '../keys/focusHandOver';
import type { Layout } from '../layout/layout.svelte';
import type { Projects } from '../projects/projects.svelte';
import type { Agent, ProjectRecord, SessionRecord, SessionStatus } from '../projects/types';
import type { Conversations } from '../conversation/conversations.svelte';
import { hasTranscript } from '../conversation/transcriptModel';
import type { AgentSession } from './agentSession';
import { launcherScript } from './agents';
import type { SessionLiveness } from './liveness.svelte';
import type { TerminalPanes } from './terminalPanes';

/** How long after a switch the terminal gets the keyboard, once the layout has settled. */
export const FOCUS_DELAY_MS = 30;

export interface NewSession {
	name?: string;
	startCmd?: string | null;
	cwd?: string;
	agent?: Agent | null;
	agentSessionId?: string | null;
}

export interface SessionsDeps {
	projects: Pick<Projects, 'list' | 'active' | 'activeId' | 'byId' | 'activateProject' | 'showProject' | 'refreshProject' | 'storeList'>;
	layout: Pick<Layout, 'termVisible' | 'showTerminal' | 'hideTerminal'>;
	/** The view each session shows, chosen per session or by preference. */
	views: Pick<Conversations, 'choose' | 'unavailable'>;
	/** A new session's pane is expected, a closed one's goes, a shown one's takes the keyboard. */
	panes: Pick<TerminalPanes, 'expect' | 'forget' | 'focus'>;
	/** What the panes report of a session tells whether it is alive. */
	liveness: Pick<SessionLiveness, 'statusReported' | 'outputReported'>;
	/** The project's work time, recorded when one of its sessions starts working. */
	recordWorkTime: (root: string) => void;
	/** Output arrived: the agent session running in the terminal may have changed. */
	refreshAgentSession: (id: number) => void;
	/** The folder dialog, for a new terminal without a project. */
	openFolder: () => void;
	/** A closed session's agent session is no longer refreshed. */
	forgetSession: (id: number) => void;
}

/** One project's terminal sessions, in their chips' order, and the one it shows. */
class ProjectSessions {
	list = $state<SessionRecord[]>([]);
	active = $state<number | null>(null);
}

const NONE: readonly SessionRecord[] = [];

export class Sessions {
	/** Each open project's sessions by its id; a project without any has no entry. */
	readonly #ofProject = new SvelteMap<number, ProjectSessions>();
	#nextId = 1;
	readonly #deps: SessionsDeps;

	constructor(deps: SessionsDeps) {
		this.#deps = deps;
	}

	/** The active project's active session. */
	readonly active = $derived.by(() => {
		const project = this.#deps.projects.active;
		if (!project) return null;
		const shown = this.activeSessionOf(project.id);
		return this.sessionsOf(project.id).find((s) => s.id === shown) ?? null;
	});

	readonly anySession = $derived.by(() => this.#deps.projects.list.some((p) => this.sessionsOf(p.id).length > 0));

	/** The project's sessions, in their chips' order. */
	sessionsOf(projectId: number): readonly SessionRecord[] {
		return this.#ofProject.get(projectId)?.list ?? NONE;
	}

	/** The session the project shows, if it has any. */
	activeSessionOf(projectId: number): number | null {
		return this.#ofProject.get(projectId)?.active ?? null;
	}

	/** Makes one of the project's sessions the one it shows, without switching to it or focusing it. */
	setActiveSession(projectId: number, sessionId: number): void {
		const entry = this.#ofProject.get(projectId);
		if (entry?.list.some((s) => s.id === sessionId)) entry.active = sessionId;
	}

	/** Every session of the open projects, in the projects' order. */
	get all(): SessionRecord[] {
		return this.#deps.projects.list.flatMap((p) => this.sessionsOf(p.id));
	}

	find(id: number): { project: ProjectRecord; session: SessionRecord } | null {
		for (const project of this.#deps.projects.list) {
			const session = this.sessionsOf(project.id).find((s) => s.id === id);
			if (session) return { project, session };
		}
		return null;
	}

	#entryOf(projectId: number): ProjectSessions {
		let entry = this.#ofProject.get(projectId);
		if (!entry) {
			entry = new ProjectSessions();
			this.#ofProject.set(projectId, entry);
		}
		return entry;
	}

	/** Adds a session to the project and selects it there; answers its id. */
	createSession(project: ProjectRecord, options: NewSession = {}): number {
		const id = this.#nextId++;
		const startCmd = options.startCmd ?? null;
		const entry = this.#entryOf(project.id);
		const plain = entry.list.filter((s) => s.startCmd === null).length;
		entry.list.push({
			id,
			name: options.name ?? `shell ${plain + 1}`,
			cwd: options.cwd ?? project.root,
			startCmd,
			agent: options.agent ?? null,
			agentSessionId: options.agentSessionId ?? null,
			status: 'idle',
			unseen: false
		});
		entry.active = id;
		this.#deps.panes.expect(id, project.id);
		return id;
	}

	/** A new session in the active project; without one the folder dialog opens. */
	newTerminal(name?: string, startCmd: string | null = null, agent: Agent | null = null): number | null {
		const project = this.#deps.projects.active;
		if (!project) {
			this.#deps.openFolder();
			return null;
		}
		this.#deps.layout.showTerminal();
		const id = this.createSession(project, { name, startCmd, cwd: project.root, agent });
		// A session started here begins in its terminal, where its agent is first written to.
		this.#deps.views.choose(id, 'terminal');
		return id;
	}

	/** The project card's "new terminal": exactly one new session, in that project. */
	newTerminalInProject(projectId: number): void {
		const project = this.#deps.projects.byId(projectId);
		if (!project) return;
		if (this.#deps.projects.activeId !== projectId) {
			const had = this.sessionsOf(projectId).length > 0;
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
		const taken = new Set(this.sessionsOf(project.id).map((s) => s.name));
		let name: string = agent;
		for (let n = 2; taken.has(name); n++) name = `${agent} ${n}`;
		this.newTerminal(name, launcherScript(agent), agent);
	}

	/** A project just became active: its session shows and gets the keyboard, or a first one starts. */
	enterProject(project: ProjectRecord): void {
		const entry = this.#ofProject.get(project.id);
		if (!entry || entry.list.length === 0) {
			this.newTerminal();
			return;
		}
		this.#deps.layout.showTerminal();
		if (!entry.list.some((s) => s.id === entry.active)) entry.active = entry.list[0].id;
		this.#focusLater(entry.active!);
	}

	selectSession(id: number): void {
		const found = this.find(id);
		if (!found) return;
		const { project } = found;
		if (this.#deps.projects.activeId !== project.id) {
			this.#deps.projects.showProject(project.id);
			this.#deps.projects.refreshProject(project);
			this.#deps.projects.storeList();
		}
		this.#entryOf(project.id).active = id;
		this.#deps.layout.showTerminal();
		this.#focusLater(id);
	}

	/** Closes a session, asking first while it runs something. */
	async closeSession(id: number): Promise<void> {
		const found = this.find(id);
		if (!found) return;
		if (found.session.status !== 'idle') {
			const answer = await askDialog(translate('closeBusySessionTitle'), translate('closeBusySessionBody', { name: found.session.name }), [
				{ id: 'yes', label: translate('closeAnyway'), tone: 'danger' },
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
			]);
			if (answer !== 'yes') return;
		}
		const again = this.find(id);
		if (!again) return;
		const { project } = again;
		const entry = this.#entryOf(project.id);
		const at = entry.list.findIndex((s) => s.id === id);
		entry.list.splice(at, 1);
		this.#deps.panes.forget(id);
		this.#deps.forgetSession(id);
		if (entry.active === id) {
			const next = (entry.list[at] ?? entry.list[entry.list.length - 1])?.id ?? null;
			entry.active = next;
			if (this.#deps.projects.activeId !== project.id) return;
			if (next === null) this.#deps.layout.hideTerminal();
			// The closed session's chip and pane leave the page with the keyboard in them (or in the
			// question about them), which drops it on the page's body: the session shown in their
			// place takes it, unless the person has put it somewhere else meanwhile.
			else this.#focusLater(next, whileLoose);
		}
	}

	/** A closing project's sessions go with it: their panes unmount and end their shells. */
	dropProject(project: ProjectRecord): void {
		for (const s of this.sessionsOf(project.id)) {
			this.#deps.panes.forget(s.id);
			this.#deps.forgetSession(s.id);
		}
		this.#ofProject.delete(project.id);
	}

	projectStatus(project: ProjectRecord): Exclude<SessionStatus, 'idle'> | null {
		const list = this.sessionsOf(project.id);
		if (list.some((s) => s.status === 'waiting')) return 'waiting';
		if (list.some((s) => s.status === 'working')) return 'working';
		return null;
	}

	/**
	 * The session shown after a switch gets the keyboard `FOCUS_DELAY_MS` later, once its pane has
	 * laid out, if it is still the one shown and the hand-over is still due.
	 */
	#focusLater(id: number, handOver: HandOver = markFocus()): void {
		setTimeout(() => {
			if (this.active?.id === id) this.#deps.panes.focus(id, handOver);
		}, FOCUS_DELAY_MS);
	}

	/** A pane's status report. */
	paneStatus(id: number, status: SessionStatus): void {
		const found = this.find(id);
		if (!found) return;
		if (status !== 'idle' && found.session.status === 'idle') this.#deps.recordWorkTime(found.project.root);
		found.session.status = status;
		this.#deps.liveness.statusReported(id, status);
	}

	/** A pane's output activity (at most one report per 500 ms). */
	paneActivity(id: number): void {
		const found = this.find(id);
		if (!found) return;
		this.#deps.refreshAgentSession(id);
		this.#deps.liveness.outputReported(id);
		const { project } = found;
		const onScreen =
			this.#deps.layout.termVisible && this.#deps.projects.activeId === project.id && this.activeSessionOf(project.id) === id;
		if (!onScreen) found.session.unseen = true;
	}

	/** The session is on screen: its chip stops telling of output nobody has seen. */
	markSeen(id: number): void {
		const found = this.find(id);
		if (found?.session.unseen) found.session.unseen = false;
	}

	/**
	 * Records the agent session the back end found running in the terminal; answers whether the
	 * agent or its session changed (false too for a session that has gone).
	 */
	setAgentSession(id: number, found: AgentSession): boolean {
		const session = this.find(id)?.session;
		if (!session) return false;
		// The folder is where the transcript is read; it is not stored.
		const folder = found.cwd && found.cwd !== session.cwd ? found.cwd : undefined;
		if (session.agentCwd !== folder) session.agentCwd = folder;
		if (session.agent === found.agent && session.agentSessionId === found.sessionId) return false;
		session.agent = found.agent;
		session.agentSessionId = found.sessionId;
		return true;
	}

	/** Only the sessions of an agent whose transcript is read, and found readable, offer the conversation view. */
	hasConversation(session: SessionRecord): boolean {
		if (this.#deps.views.unavailable(session.id)) return false;
		return hasTranscript(session.agent);
	}

	/** A session's new name, from its chip. */
	renameSession(id: number, name: string): void {
		const found = this.find(id);
		if (found) found.session.name = name;
	}
}
