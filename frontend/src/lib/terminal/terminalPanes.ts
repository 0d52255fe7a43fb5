// The terminal panes of the sessions: the handle each mounted pane registers under its session id,
// which panes may mount yet (`MountQueue`: the shown session's first, then the active project's),
// the steps a new pane takes once it is there (the page's theme and font size, then `paneMounted`,
// where a restored session gets its history) and giving a session's terminal the keyboard. A
// pane's handle is reached only through these verbs, by its session's id.
import type { Conversations } from '../conversation/conversations.svelte';
import { markFocus, type HandOver } from '../keys/focusHandOver';
import { reportError } from '../log/log';
import type { Preferences } from '../prefs/preferences.svelte';
import type { Projects } from '../projects/projects.svelte';
import type { SessionRecord } from '../projects/types';
import type { ChipRename } from './chipRename.svelte';
import { MountQueue } from './mountQueue';
import type { TerminalPaneHandle } from './paneHandle';

/** How long after creation a new pane gets the page's theme, font size and restored history. */
export const PANE_READY_MS = 60;

export interface TerminalPanesDeps {
	/** The open projects in their order, and the one on screen: its panes mount first. */
	projects: Pick<Projects, 'list' | 'activeId'>;
	/** A project's sessions, in their chips' order. */
	sessionsOf: (projectId: number) => readonly SessionRecord[];
	/** The session on screen: its pane mounts before any other. */
	shown: () => SessionRecord | null;
	prefs: Pick<Preferences, 'theme' | 'fontSize'>;
	/** A session showing its conversation keeps the keyboard out of its terminal. */
	views: Pick<Conversations, 'viewMode'>;
	/** A chip's name being edited keeps the keyboard. */
	rename: Pick<ChipRename, 'editing'>;
	/** Runs once a new session's pane is mounted (a restored session gets its history there). */
	paneMounted: (id: number) => Promise<void>;
}

/** A new session's pane whose ready steps have not run yet. */
interface Unready {
	projectId: number;
	/** The wait of `PANE_READY_MS` passed before the pane registered. */
	late: boolean;
	/** The new pane takes the keyboard when ready, unless the person has put it elsewhere since. */
	handOver: HandOver;
}

export class TerminalPanes {
	readonly #handles = new Map<number, TerminalPaneHandle>();
	/** Which panes may mount yet, one at a time. */
	readonly #mounts: MountQueue;
	/**
	 * Sessions whose pane-ready steps have not run: they run once the pane registers, or
	 * `PANE_READY_MS` after the session was made when it is there by then.
	 */
	readonly #unready = new Map<number, Unready>();
	readonly #deps: TerminalPanesDeps;

	constructor(deps: TerminalPanesDeps) {
		this.#deps = deps;
		this.#mounts = new MountQueue({
			shown: deps.shown,
			ordered: () => {
				const { list, activeId } = deps.projects;
				const ordered = [...list.filter((p) => p.id === activeId), ...list.filter((p) => p.id !== activeId)];
				return ordered.flatMap((p) => deps.sessionsOf(p.id));
			}
		});
	}

	/** The mounted pane of a session, if it has one. */
	get(id: number): TerminalPaneHandle | undefined {
		return this.#handles.get(id);
	}

	forEach(action: (pane: TerminalPaneHandle) => void): void {
		for (const pane of this.#handles.values()) action(pane);
	}

	/** A mounted pane registers its handle here, and goes when it unmounts. */
	set(id: number, handle: TerminalPaneHandle | null): void {
		if (handle) this.#handles.set(id, handle);
		else this.#handles.delete(id);
		const waiting = handle ? this.#unready.get(id) : undefined;
		if (!waiting) return;
		this.#unready.delete(id);
		// The pane is open and fitted when it registers: the one on screen gets its history before
		// the page paints it empty, one in the background in a task after its mount's, without
		// waiting for the rest of `PANE_READY_MS` (a restore's timer came late on a busy page).
		if (this.#deps.shown()?.id === id) queueMicrotask(() => this.#ready(id, waiting));
		else setTimeout(() => this.#ready(id, waiting), 0);
	}

	/** A new session of the project: its pane may mount, and takes its ready steps once it has. */
	expect(id: number, projectId: number): void {
		this.#mounts.stage();
		const waiting: Unready = { projectId, late: false, handOver: markFocus() };
		this.#unready.set(id, waiting);
		setTimeout(() => {
			if (this.#unready.get(id) !== waiting) return;
			if (!this.#handles.has(id)) waiting.late = true;
			else if (this.#unready.delete(id)) this.#ready(id, waiting);
		}, PANE_READY_MS);
	}

	/** A closed session's pane goes and may not mount again. */
	forget(id: number): void {
		this.#handles.delete(id);
		this.#mounts.delete(id);
		this.#unready.delete(id);
	}

	#ready(id: number, { projectId, late, handOver }: Unready): void {
		const pane = this.#handles.get(id);
		if (!pane) return;
		pane.setTheme(this.#deps.prefs.theme);
		pane.setFontSize(this.#deps.prefs.fontSize);
		this.#deps
			.paneMounted(id)
			.then(() => {
				// A pane mounted later in the background does not take the keyboard from the one shown.
				if (this.#deps.projects.activeId === projectId && (!late || this.#deps.shown()?.id === id)) this.focus(id, handOver);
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
	mountShown(): void {
		this.#mounts.stage();
	}

	/**
	 * Refits the session's terminal and gives it the keyboard, unless its conversation shows, a
	 * chip is being renamed, or the hand-over this was decided by is no longer due.
	 */
	focus(id: number, handOver?: HandOver): void {
		const pane = this.#handles.get(id);
		if (!pane || this.#deps.views.viewMode(id) === 'conversation') return;
		pane.refitNow();
		if (this.#deps.rename.editing === null && (handOver?.due ?? true)) pane.focusTerm();
	}

	/** Sends a chat message into the session's terminal; false without a pane. */
	sendMessage(id: number, text: string): boolean {
		return this.#handles.get(id)?.sendMessage(text) ?? false;
	}
}
