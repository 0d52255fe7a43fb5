// Bringing the stored session back at start: loading it (its histories and drafts left in the
// store, fetched as they are needed), checking it (a damaged one is salvaged and never saved
// over), and re-creating it on the page in the order that shows the person's own project first.
// The restored terminals then wait for their histories in `RestoredTerminals`.
import type { LaterDraft, Tabs } from '../editor/tabs.svelte';
import { plural, translate } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import { NOT_IMPLEMENTED } from '../ipc/errors';
import { painted } from '../layout/afterPaint';
import type { Layout } from '../layout/layout.svelte';
import { reportError } from '../log/log';
import { rootFor } from '../projects/paths';
import type { Projects } from '../projects/projects.svelte';
import type { Sessions } from '../terminal/sessions.svelte';
import type { TerminalPanes } from '../terminal/terminalPanes';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';
import { validateSessionPayload, type SessionPayload, type StoredSession } from './payload';
import type { RestoredTerminals } from './restoredTerminals.svelte';
import { salvageSessionPayload } from './salvage';
import { loadAnswer, loadWholeText, restoredAgent, type LoadAnswer, type RestoredAgent } from './sessionLoad';
import { formatStamp } from './stamp';
import { KeptBackTexts, shownSessionIndex } from './keptBackTexts';
import type { StoredParts } from './storedParts';
import { mark, measure } from './timeline';
import { PANE_CODE_WAIT_MS, RESTORED_MS, RESTORE_FAILED_MS, SHOWN_ALONE_MS, SHOWN_FIRST_MS } from './timings';

export type RestoreAnswer = 'restored' | 'blocked' | 'empty';

export interface SessionRestoreDeps {
	layout: Pick<Layout, 'applyStored' | 'setEditorCollapsed'>;
	projects: Pick<Projects, 'activeId' | 'showProject' | 'byId' | 'byRoot' | 'openProjects'>;
	tabs: Pick<Tabs, 'list' | 'restoring'>;
	sessions: Pick<Sessions, 'createSession' | 'activeSessionOf' | 'setActiveSession'>;
	/** No pane mounts while the restore creates its sessions; then they come at its pace. */
	panes: Pick<TerminalPanes, 'holdMounts'>;
	terminals: RestoredTerminals;
	/** What the store holds: a restore from it tells it what it loaded. */
	parts: StoredParts;
	/** Loads what a terminal pane needs ahead of the first one: a restore with terminals makes many. */
	preparePanes?: () => Promise<void>;
	/** Whether a path is a context note of the project at `root`. */
	isNoteUnder?: (root: string, path: string) => boolean;
	/** The back end has no session store. */
	unavailable: () => void;
	/** The restore has added everything; `whole` when saving may start (not after a salvage). */
	ended: (whole: boolean) => void;
}

export class SessionRestore {
	/** When the restored session was saved. */
	restoredAt = 0;
	/**
	 * Settles once a restore has added every project and terminal: the projects not shown come
	 * after the first frame that shows the one shown. Saves and quitting wait for it, so no save
	 * stores a session without them.
	 */
	#restoring: Promise<void> = Promise.resolve();
	/** The drafts the store kept back at the restore, each until its tab is shown. */
	#laterDraft: (index: number) => LaterDraft | null = () => null;
	readonly #deps: SessionRestoreDeps;

	constructor(deps: SessionRestoreDeps) {
		this.#deps = deps;
	}

	/** Settles once the restore has added every project and terminal it brings back. */
	get restored(): Promise<void> {
		return this.#restoring;
	}

	/**
	 * Re-creates the stored session: "empty" when none is stored, "blocked" when it cannot be read
	 * or fails the check (saving then stays off, so nothing overwrites it), else "restored".
	 */
	async restoreSession(): Promise<RestoreAnswer> {
		const { terminals, parts } = this.#deps;
		let loaded: LoadAnswer;
		mark('kivo-restore-load');
		try {
			loaded = loadAnswer(await invoke<unknown>('session_load', { withStatus: true, withoutHistories: true, withoutDrafts: true }));
			measure('kivo-restore-load');
		} catch (error) {
			if (error === NOT_IMPLEMENTED) {
				this.#deps.unavailable();
				return 'empty';
			}
			showAttentionToast(translate('sessionRestoreFailed', { reason: String(error) }), RESTORE_FAILED_MS);
			return 'blocked';
		}
		const { recovered, historyKey, historyBytes, draftBytes, historyJsonBytes, draftJsonBytes } = loaded;
		let text = loaded.text;
		if (text === '') return 'empty';
		// The newest copy was damaged and an older one came back: the user should know what is missing.
		if (recovered !== null) showAttentionToast(translate('sessionRecovered', { reason: recovered }), RESTORE_FAILED_MS);
		let stored = validateSessionPayload(text);
		const panes = stored && stored.sessions.length > 0 ? this.#deps.preparePanes?.() : undefined;
		let apart = historyKey !== null && historyBytes !== null;
		if (apart && (stored?.sessions.length !== historyBytes!.length || (draftBytes !== null && stored.tabs.length !== draftBytes.length))) {
			// Salvaging needs the histories in place (and lengths that do not fit are no use): the
			// whole text is asked for again, and when that fails the text that came goes on alone.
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
			const histories = new KeptBackTexts((history) => invoke<string>('session_load', { history, historyKey }), historyBytes!);
			terminals.fetchFrom(histories);
			if (draftBytes !== null) {
				const drafts = new KeptBackTexts(
					(draft) => invoke<string>('session_load', { draft, historyKey }),
					draftBytes.map((n) => n ?? 0)
				);
				this.#laterDraft = (index) => {
					const bytes = draftBytes[index];
					if (bytes === null || bytes === undefined) return null;
					const text = () => {
						const fetched = drafts.text(index);
						// Its document keeps it from now on; a save tells it unchanged by its text. A
						// failed fetch is the tab's, which gets `fetched` itself.
						fetched.then(
							(text) => {
								drafts.release(index);
								const path = stored?.tabs[index]?.path;
								if (path !== undefined) parts.fetchedDraft(path, text);
							},
							() => {}
						);
						return fetched;
					};
					return { bytes, text };
				};
			}
			// The shown terminal's history crosses while projects and tabs are opened.
			// Only fetched early: its pane asks again, and a failure there is shown.
			if (shown >= 0) histories.text(shown).catch(() => {});
		}
		// The store holds what was just loaded: a save sends what changed since.
		// With what each part takes there (as much as it could, by an earlier store that did not say).
		if (apart)
			parts.restored(
				historyKey!,
				stored.tabs.map((tab, i) => {
					const bytes = draftBytes?.[i] ?? null;
					return { ...tab, stored: bytes !== null, bytes: draftJsonBytes?.[i] ?? (bytes === null ? null : 6 * bytes + 2) };
				}),
				historyJsonBytes ?? historyBytes!.map((n) => 6 * n + 2)
			);
		// The tabs' files are read once the shown terminal's pane can be made (`PANE_CODE_WAIT_MS`).
		const paneCode = shown >= 0 && panes ? Promise.race([panes, new Promise((later) => setTimeout(later, PANE_CODE_WAIT_MS))]) : undefined;
		const restored = await this.#restore(stored, true, paneCode);
		// The rest in the background, so a save soon after the restore has them at hand; only once
		// the shown terminal holds its own and is painted: each answer is a long string the page
		// parses, and they would otherwise take turns with the writing of the shown one.
		void restored.shown.then(() => terminals.histories?.fetchAll());
		return 'restored';
	}

	/**
	 * Re-creates the stored session on the page: the shown project first and alone, with its
	 * terminals and the tabs; then, once the shown terminal holds its history and the page is
	 * painted with it, the other projects with their terminals, all at once (`#restoring` settles
	 * then). Each project and terminal makes the page larger, the shown terminal's pane and the
	 * editor restyle the whole page a few times as they appear, and every card is laid out and
	 * painted: with all of them made first, the shown state came on screen later.
	 * Answers with `shown`, settled once the shown terminal holds its history and is painted (or
	 * waited long enough).
	 */
	async #restore(stored: SessionPayload, whole: boolean, readAfter?: Promise<unknown>): Promise<{ shown: Promise<void> }> {
		const deps = this.#deps;
		const terminals = deps.terminals;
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
		const tabs = deps.tabs.restoring.restore(stored.tabs, stored.activeTab, {
			rootFor: rootOf,
			opened,
			laterDraft: this.#laterDraft,
			readAfter,
			isNote
		});
		// Marked handled while other steps are awaited: a failure comes out at `await tabs` below.
		tabs.catch(() => {});
		// No pane mounts until the shown one may; the others once it is painted.
		const showFirst = deps.panes.holdMounts((previous) => terminals.paceMount(previous));
		if (stored.sessions.length > 1) terminals.watchInput();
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
			const applied = shownId !== null ? terminals.whenApplied(shownId) : Promise.resolve();
			// Each mount holds the page a while: the others wait until the shown one is on screen.
			shown = Promise.race([applied, new Promise((later) => setTimeout(later, SHOWN_FIRST_MS))]).then(() => painted());
			showFirst(shown);
			// The others, with their terminals in the same change of the page, once the shown
			// terminal holds its history and the shown tab is in the editor, and that is painted.
			const theirs = indexed.filter(([, s]) => s.projectRoot !== first?.root);
			terminals.expect(theirs.length);
			const rest = opening.listed.then((roots) => {
				const open = new Set(roots);
				const opened = theirs.filter(([, s]) => open.has(s.projectRoot));
				terminals.expect(opened.length);
				return Promise.all(opened.map(([, s]) => restoredAgent(s))).then((agents) => ({ opened, agents }));
			});
			// The others wait for the tabs however they end; a failure comes out at `await tabs`.
			const shownReady = Promise.all([applied, tabs.catch(() => {})]);
			const shownPainted = () => Promise.race([shownReady, new Promise((wait) => setTimeout(wait, SHOWN_ALONE_MS))]).then(() => painted());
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
					terminals.expect(0);
					deps.ended(whole);
					terminals.awaitSettled();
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
			deps.terminals.add(id, { ...s, agent, agentSessionId, index });
			deps.parts.restoredTerminal(id, index);
			if (s.active) activeOf.set(project.id, id);
		});
		for (const [projectId, sessionId] of activeOf) deps.sessions.setActiveSession(projectId, sessionId);
		const shown = deps.projects.byId(deps.projects.activeId ?? -1);
		return shown ? deps.sessions.activeSessionOf(shown.id) : null;
	}
}
