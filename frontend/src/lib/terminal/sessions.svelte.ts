// Terminal sessions of the projects: each project's sessions and the one it shows, the
// per-session maps, the handles of the mounted terminal panes, and the actions that create,
// select and close sessions.
import { SvelteMap } from 'svelte/reactivity';
import { askDialog } from '../dialogs/dialogs.svelte';
import type { MenuItem } from '../dialogs/types';
import { translate } from '../i18n/i18n.svelte';
import { markFocus, whileLoose, type HandOver } from '../keys/focusHandOver';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import type { Preferences } from '../prefs/preferences.svelte';
import type { Projects } from '../projects/projects.svelte';
import type { Agent, ProjectRecord, SessionRecord, SessionStatus } from '../projects/types';
import { CONVERSATION_AGENTS, type Conversations } from '../conversation/conversations.svelte';
import type { Turn } from '../conversation/turnState';
import type { AgentSession } from './agentSession';
import { launcherScript } from './agents';
import type { ChipRename } from './chipRename.svelte';
import { MountQueue } from './mountQueue';
import type { TerminalPaneHandle } from './paneHandle';
import { NetworkProbes } from './probes.svelte';

export type { TerminalPaneHandle } from './paneHandle';

/** How long after a switch the terminal gets the keyboard, once the layout has settled. */
export const FOCUS_DELAY_MS = 30;

/** How long after creation a new pane gets the page's theme, font size and restored history. */
export const PANE_READY_MS = 60;

/** An idle session silent for longer than this is "gone" for its conversation view. */
export const GONE_AFTER_MS = 12_000;

export type SessionPhase = 'starting' | 'ready' | 'gone';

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
	prefs: Pick<Preferences, 'theme' | 'fontSize'>;
	/** The view each session shows, chosen per session or by preference. */
	views: Pick<Conversations, 'viewMode' | 'choose' | 'unavailable'>;
	/** The chips' renaming: the menu starts it, and a terminal does not take the keyboard from it. */
	rename: Pick<ChipRename, 'editing' | 'start'>;
	/** The project's work time, recorded when one of its sessions starts working. */
	recordWorkTime: (root: string) => void;
	/** Output arrived: the agent session running in the terminal may have changed. */
	refreshAgentSession: (id: number) => void;
	/** The page's popup menu at a point; a pick runs `onPick`. */
	openMenu: (items: MenuItem[], at: { x: number; y: number }, onPick: (id: string) => void) => void;
	/** The folder dialog, for a new terminal without a project. */
	openFolder: () => void;
	/** Runs once a new session's pane is mounted (a restored session gets its history there). */
	paneMounted: (id: number) => Promise<void>;
	/** A closed session's agent session is no longer refreshed. */
	forgetSession: (id: number) => void;
	/** Where the turn of a session's conversation stands; null while nothing is known of it. */
	turn?: (id: number) => Turn | null;
}

/** The turn of a conversation nothing is known of yet, for the stall: nothing under way. */
const NO_TURN: Turn = { phase: 'done', changedAt: 0 };

/** One project's terminal sessions, in their chips' order, and the one it shows. */
class ProjectSessions {
	list = $state<SessionRecord[]>([]);
	active = $state<number | null>(null);
}

const NONE: readonly SessionRecord[] = [];

export class Sessions {
	/** Sessions that have shown output since they started. */
	#hasOutput = $state<Record<number, boolean>>({});
	#lastOutputAt = $state<Record<number, number>>({});
	#lastActivityAt = $state<Record<number, number>>({});
	/** The 1 s clock that session phases are measured against (`tick`). */
	#pageClock = $state(Date.now());
	readonly panes = new Map<number, TerminalPaneHandle>();
	readonly probes: NetworkProbes;
	/** Each open project's sessions by its id; a project without any has no entry. */
	readonly #ofProject = new SvelteMap<number, ProjectSessions>();
	#nextId = 1;
	/** Which panes may mount yet, one at a time. */
	readonly #mounts: MountQueue;
	/**
	 * Sessions whose pane-ready steps have not run: they run once the pane registers, or
	 * `PANE_READY_MS` after the session was made when it is there by then (`late` once that passed).
	 * The new pane takes the keyboard then, unless the person has put it elsewhere since (`handOver`).
	 */
	#unready = new Map<number, { late: boolean; handOver: HandOver }>();

	#deps: SessionsDeps;

	constructor(deps: SessionsDeps) {
		this.#deps = deps;
		this.probes = new NetworkProbes({
			sessions: () => this.all,
			lastActivityAt: (id) => this.#lastActivityAt[id],
			turn: (session) => {
				// A conversation not read yet has nothing under way; an agent silent at its prompt
				// waits for nothing, whatever its transcript ends on.
				if (!this.hasConversation(session) || !session.agentSessionId) return null;
				const turn = this.turnOf(session) ?? NO_TURN;
				return { waitsForModel: turn.phase === 'model' && session.status === 'working', changedAtMs: turn.changedAt };
			}
		});
		this.#mounts = new MountQueue({
			shown: () => this.active,
			ordered: () => {
				const projects = deps.projects.list;
				const activeId = deps.projects.activeId;
				const ordered = [...projects.filter((p) => p.id === activeId), ...projects.filter((p) => p.id !== activeId)];
				return ordered.flatMap((p) => this.sessionsOf(p.id));
			}
		});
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
		this.#mounts.stage();
		this.#unready.set(id, { late: false, handOver: markFocus() });
		setTimeout(() => {
			const waiting = this.#unready.get(id);
			if (!waiting) return;
			if (!this.panes.has(id)) waiting.late = true;
			else if (this.#unready.delete(id)) this.#paneReady(id, project.id, waiting);
		}, PANE_READY_MS);
		return id;
	}

	#paneReady(id: number, projectId: number, { late, handOver }: { late: boolean; handOver: HandOver }): void {
		const pane = this.panes.get(id);
		if (!pane) return;
		pane.setTheme(this.#deps.prefs.theme);
		pane.setFontSize(this.#deps.prefs.fontSize);
		this.#deps
			.paneMounted(id)
			.then(() => {
				// A pane mounted later in the background does not take the keyboard from the one shown.
				if (this.#deps.projects.activeId === projectId && (!late || this.active?.id === id)) this.focusSessionTerminal(id, handOver);
			})
			.catch((e) => reportError('new terminal', e));
	}

	/** Whether the session's pane may be mounted yet. */
	mountable(id: number): boolean {
		return this.#mounts.has(id);
	}

	/**
	 * A restore's many sessions: no pane mounts until the answered `showFirst` is called, then the
	 * shown session's alone, and the others once `after` settles. `pace`, if given, tells from
	 * then on when the next pane may mount after the one before it.
	 */
	holdMounts(pace?: (previous: number | null) => Promise<unknown>): (after: Promise<unknown>) => void {
		return this.#mounts.hold(pace);
	}

	/** The shown session changed: its pane mounts now if it has not yet. */
	showSession(): void {
		this.#mounts.stage();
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
		this.panes.delete(id);
		this.#mounts.delete(id);
		this.#unready.delete(id);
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
			this.panes.delete(s.id);
			this.#mounts.delete(s.id);
			this.#unready.delete(s.id);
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
	 * Refits the session's terminal and gives it the keyboard, unless its conversation shows, a
	 * chip is being renamed, or the hand-over this was decided by is no longer due.
	 */
	focusSessionTerminal(id: number, handOver?: HandOver): void {
		const pane = this.panes.get(id);
		if (!pane || this.#deps.views.viewMode(id) === 'conversation') return;
		pane.refitNow();
		if (this.#deps.rename.editing === null && (handOver?.due ?? true)) pane.focusTerm();
	}

	/**
	 * The session shown after a switch gets the keyboard `FOCUS_DELAY_MS` later, once its pane has
	 * laid out, if it is still the one shown and the hand-over is still due.
	 */
	#focusLater(id: number, handOver: HandOver = markFocus()): void {
		setTimeout(() => {
			if (this.active?.id === id) this.focusSessionTerminal(id, handOver);
		}, FOCUS_DELAY_MS);
	}

	forEachPane(action: (pane: TerminalPaneHandle) => void): void {
		for (const pane of this.panes.values()) action(pane);
	}

	/** The 1 s clock that session phases are measured against. */
	tick(now = Date.now()): void {
		this.#pageClock = now;
	}

	/** The 5 s reachability probe of stalled agent sessions. */
	probeNetwork(): Promise<void> {
		return this.probes.probeNetwork();
	}

	/**
	 * Where the turn of a session with a conversation stands; null for a session without one, for
	 * an agent whose own session is not known, and for one whose transcript has not been read
	 * (none found yet, say): no transcript tells its turn, so it is judged by its terminal alone.
	 */
	turnOf(session: SessionRecord): Turn | null {
		if (!this.hasConversation(session) || !session.agentSessionId) return null;
		return this.#deps.turn?.(session.id) ?? null;
	}

	/** Whether the session's agent is waiting for a network that cannot be reached. */
	sessionStalled(session: SessionRecord): boolean {
		return this.probes.stalled(session);
	}

	/** A mounted pane registers its handle here, and goes when it unmounts. */
	setPane(id: number, handle: TerminalPaneHandle | null): void {
		if (handle) this.panes.set(id, handle);
		else this.panes.delete(id);
		const waiting = handle ? this.#unready.get(id) : undefined;
		if (!waiting) return;
		this.#unready.delete(id);
		const projectId = this.find(id)?.project.id;
		if (projectId === undefined) return;
		// The pane is open and fitted when it registers: the one on screen gets its history before
		// the page paints it empty, one in the background in a task after its mount's, without
		// waiting for the rest of `PANE_READY_MS` (a restore's timer came late on a busy page).
		if (this.active?.id === id) queueMicrotask(() => this.#paneReady(id, projectId, waiting));
		else setTimeout(() => this.#paneReady(id, projectId, waiting), 0);
	}

	/** A pane's status report. */
	paneStatus(id: number, status: SessionStatus): void {
		const found = this.find(id);
		if (!found) return;
		if (status !== 'idle' && found.session.status === 'idle') this.#deps.recordWorkTime(found.project.root);
		found.session.status = status;
		if (status !== 'idle') this.#lastOutputAt[id] = Date.now();
	}

	/** A pane's output activity (at most one report per 500 ms). */
	paneActivity(id: number): void {
		const found = this.find(id);
		if (!found) return;
		this.#deps.refreshAgentSession(id);
		const now = Date.now();
		this.#hasOutput[id] = true;
		this.#lastOutputAt[id] = now;
		this.#lastActivityAt[id] = now;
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
		return session.agent !== null && CONVERSATION_AGENTS.includes(session.agent);
	}

	sessionPhase(session: SessionRecord): SessionPhase {
		if (!this.#hasOutput[session.id]) return 'starting';
		if (session.status !== 'idle') return 'ready';
		return this.#pageClock - (this.#lastOutputAt[session.id] ?? 0) > GONE_AFTER_MS ? 'gone' : 'ready';
	}

	/** Sends a chat message into the session's terminal; false without a pane. */
	sendSessionMessage(id: number, text: string): boolean {
		return this.panes.get(id)?.sendMessage(text) ?? false;
	}

	/** A session's new name, from its chip. */
	renameSession(id: number, name: string): void {
		const found = this.find(id);
		if (found) found.session.name = name;
	}

	/** The chip's menu: rename and close. */
	openSessionMenu(session: SessionRecord, at: { x: number; y: number }): void {
		const items: MenuItem[] = [
			{ id: 'rename', label: translate('ctxRename') },
			{ id: 'close', label: translate('closeSessionTip'), danger: true, separatorBefore: true }
		];
		this.#deps.openMenu(items, at, (pick) => {
			if (pick === 'rename') this.#deps.rename.start(session);
			else if (pick === 'close') void this.closeSession(session.id);
		});
	}
}
