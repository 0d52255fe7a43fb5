// The life of a note on the page's side: saved 800 ms after the last keystroke (through the tabs'
// one save path), renamed after its title 1800 ms after it, moved to the Trash when left empty,
// created, switched between the shared context folder and the private notes folder, and flushed
// before a quit. After every awaited command the tab and the item are looked up again.
import { errorText } from '../files/errorText';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import type { RecentWrites } from '../files/recentWrites';
import type { ContextItem, DirEntry, ProjectRecord, TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { movedPath } from '../files/tabPaths';
import type { ContextList } from './contextList.svelte';
import type { TabClosing } from '../editor/tabClosing';
import type { TabDocuments } from '../editor/tabDocuments';
import type { TabMarks } from '../editor/tabList.svelte';
import type { TabSaving } from '../editor/tabSaving';
import { fileNameOf, fitsBase, folderOfPath, isBlank, isUntitledName, noteFileStem, noteTitle, uniqueNoteName } from './contextModel';

export const SAVE_MS = 800;
export const RENAME_MS = 1800;

/** What notes need of the editor's tabs. */
export interface NoteTabs {
	readonly list: readonly TabRecord[];
	readonly activeId: string | null;
	byId(id: string | null): TabRecord | undefined;
	/** Each tab's text, with the file's own line ends. */
	readonly docs: Pick<TabDocuments, 'textOf'>;
	/** The one save path: false without a path or in conflict, rejects on a failed write. */
	readonly saving: Pick<TabSaving, 'save'>;
	openFile(path: string): Promise<void>;
	activateTab(id: string): void;
	/** Open tabs of `from` (and inside it) take the path `to`; answers the [old, new] pairs. */
	movePath(from: string, to: string): [string, string][];
	/** Removes a tab without asking (`drop`). */
	readonly closing: Pick<TabClosing, 'drop'>;
	/** Where a tab is marked clean (a blank note trashed holds nothing unsaved), and named. */
	readonly marks: Pick<TabMarks, 'markClean' | 'move'>;
}

export interface NotesDeps {
	tabs: NoteTabs;
	context: Pick<
		ContextList,
		| 'noteProjectOf'
		| 'isNoteOf'
		| 'syncNoteItem'
		| 'removeContextItems'
		| 'privateNotesDirOf'
		| 'knownPrivateDir'
		| 'isPrivateNote'
		| 'movePath'
		| 'itemsOf'
		| 'itemOf'
		| 'ownerOf'
	>;
	projects: { readonly active: ProjectRecord | null; readonly list: readonly ProjectRecord[] };
	recentWrites: Pick<RecentWrites, 'around' | 'note'>;
	rootFor(path: string): string;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export class Notes {
	#deps: NotesDeps;
	#saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
	#renameTimers = new Map<string, ReturnType<typeof setTimeout>>();
	#failed = new Set<string>();
	#edits = $state(0);

	constructor(deps: NotesDeps) {
		this.#deps = deps;
	}

	/** The project holding a tab's file as a shared or private note; none for previews. */
	noteProjectOf(tab: TabRecord | undefined | null): ProjectRecord | null {
		if (!tab || tab.preview || tab.path === null) return null;
		return this.#deps.context.noteProjectOf(tab.path);
	}

	/** The context item of a note's tab, when its project's list holds it. */
	contextItemOf(tab: TabRecord): ContextItem | null {
		const project = this.noteProjectOf(tab);
		return project ? this.#deps.context.itemOf(project, tab.path) : null;
	}

	isNotePath(path: string): boolean {
		return this.#deps.context.noteProjectOf(path) !== null;
	}

	/** A note whose text is known and blank; one whose draft is not fetched yet is not. */
	#blank(tab: TabRecord): boolean {
		const text = this.#deps.tabs.docs.textOf(tab.id);
		return text !== null && isBlank(text);
	}

	/** A note's tab is named after its title, "Untitled" without one. */
	noteTabName(tab: TabRecord, text: string): void {
		const stem = noteFileStem(noteTitle(text));
		this.#deps.tabs.marks.move(tab, tab.path, stem === null ? translate('noteUntitled') : stem + '.md');
	}

	/** Raised on every edit of any tab, so the note controls can look at the text again. */
	get edits(): number {
		return this.#edits;
	}

	/** The editor's change hook for a note's tab: its item and name follow, a save is scheduled. */
	changed(tab: TabRecord): void {
		this.#edits++;
		const project = this.noteProjectOf(tab);
		if (!project || tab.path === null) return;
		const text = this.#deps.tabs.docs.textOf(tab.id) ?? '';
		this.#deps.context.syncNoteItem(project, tab.path, text);
		this.noteTabName(tab, text);
		this.scheduleNoteSave(tab.id);
	}

	scheduleNoteSave(id: string): void {
		this.cancelNoteTimers(id);
		this.#saveTimers.set(
			id,
			setTimeout(() => {
				this.#saveTimers.delete(id);
				void this.saveNote(id);
			}, SAVE_MS)
		);
		this.#renameTimers.set(
			id,
			setTimeout(() => {
				this.#renameTimers.delete(id);
				void this.renameNoteAfterTitle(id);
			}, RENAME_MS)
		);
	}

	cancelNoteTimers(id: string): void {
		for (const timers of [this.#saveTimers, this.#renameTimers]) {
			const t = timers.get(id);
			if (t !== undefined) clearTimeout(t);
			timers.delete(id);
		}
	}

	hasPendingSave(id: string): boolean {
		return this.#saveTimers.has(id);
	}

	async saveNote(id: string): Promise<boolean> {
		const tab = this.#deps.tabs.byId(id);
		if (!tab || tab.path === null || tab.conflict) return false;
		if (!tab.dirty) return true;
		if (!this.noteProjectOf(tab)) return false;
		try {
			// The save path marks the tab clean only when nothing was typed while it wrote.
			if (!(await this.#deps.tabs.saving.save(tab))) return false;
		} catch (error) {
			if (!this.#failed.has(tab.id)) {
				this.#failed.add(tab.id);
				showAttentionToast(translate('saveFailed', { name: tab.name, reason: errorText(errorString(error)) }));
			}
			return false;
		}
		this.#failed.delete(tab.id);
		const still = this.#deps.tabs.byId(id);
		const project = this.noteProjectOf(still);
		if (still?.path && project) this.#deps.context.syncNoteItem(project, still.path, this.#deps.tabs.docs.textOf(still.id) ?? '');
		return true;
	}

	async #listNames(folder: string): Promise<string[]> {
		const entries = (await invoke<DirEntry[]>('list_dir', { path: folder })) ?? [];
		return entries.filter((e) => !e.is_dir).map((e) => e.name);
	}

	/**
	 * The note rule of closing a tab: pending timers go; a blank note leaves the list and goes to
	 * the Trash, its tab then clean; any other is saved when it has edits and named after its
	 * title. The tab record keeps its place in the list under the id the rename gave it.
	 */
	async closing(tab: TabRecord): Promise<void> {
		const project = this.noteProjectOf(tab);
		if (!project || tab.path === null || tab.conflict) return;
		this.cancelNoteTimers(tab.id);
		if (!this.#blank(tab)) return this.renameNoteAfterTitle(tab.id);
		const path = tab.path;
		this.#deps.context.removeContextItems(project, new Set([path]));
		try {
			const root = this.#deps.rootFor(path);
			await this.#deps.recentWrites.around(path, () => invoke('trash_entry', { path, root }));
		} catch {
			// A note that stays on disk is swept later.
		}
		if (!this.#blank(tab)) return;
		this.#deps.tabs.marks.markClean(tab);
		this.#failed.delete(tab.id);
	}

	async renameNoteAfterTitle(id: string): Promise<void> {
		let tab = this.#deps.tabs.byId(id);
		if (!tab || tab.path === null || tab.conflict) return;
		if (tab.dirty && !(await this.saveNote(id))) return;
		tab = this.#deps.tabs.byId(id);
		if (!tab?.path || !this.noteProjectOf(tab)) return;
		const path = tab.path;
		const text = this.#deps.tabs.docs.textOf(tab.id) ?? '';
		const base = noteFileStem(noteTitle(text));
		const folder = folderOfPath(path);
		const current = fileNameOf(path);
		let name: string;
		try {
			if (base === null) {
				if (isUntitledName(current)) return this.noteTabName(tab, text);
				await this.sweepEmptyNotes(folder);
				name = uniqueNoteName(
					(await this.#listNames(folder)).filter((n) => n !== current),
					'untitled'
				);
			} else {
				if (fitsBase(current, base)) return this.noteTabName(tab, text);
				name = uniqueNoteName(
					(await this.#listNames(folder)).filter((n) => n !== current),
					base
				);
			}
			const to = folder + '/' + name;
			const root = this.#deps.rootFor(path);
			// The tab follows inside the operation: the change events of the rename may come first.
			await this.#deps.recentWrites.around([path, to], async () => {
				await invoke('rename_entry', { from: path, to, root });
				this.moveNoteTab(path, to);
			});
		} catch {
			// A failed listing or rename leaves the note its name.
		}
	}

	/** Tab and item of `from` take the path `to`; pending timers and the failure mark follow. */
	moveNoteTab(from: string, to: string, privateNow?: boolean): void {
		const { tabs, context } = this.#deps;
		const tab = tabs.byId(from);
		const pending = this.#saveTimers.has(from) || this.#renameTimers.has(from);
		const failed = this.#failed.delete(from);
		this.cancelNoteTimers(from);
		const project = context.ownerOf(from);
		if (project) context.movePath(project, from, to, privateNow);
		if (!tab) return;
		tabs.movePath(from, to);
		const moved = tabs.byId(to);
		if (!moved) return;
		this.noteTabName(moved, tabs.docs.textOf(moved.id) ?? '');
		if (failed) this.#failed.add(to);
		if (pending) this.scheduleNoteSave(to);
	}

	/** A rename or move made in the tree: open tabs, their note timers and context items follow. */
	followMove(from: string, to: string): void {
		const pairs = this.#deps.tabs.movePath(from, to);
		for (const [old, next] of pairs) {
			const pending = this.#saveTimers.has(old) || this.#renameTimers.has(old);
			this.cancelNoteTimers(old);
			if (this.#failed.delete(old)) this.#failed.add(next);
			const tab = this.#deps.tabs.byId(next);
			if (tab && this.noteProjectOf(tab)) this.noteTabName(tab, this.#deps.tabs.docs.textOf(tab.id) ?? '');
			if (pending) this.scheduleNoteSave(next);
		}
		for (const project of this.#deps.projects.list) {
			for (const item of [...this.#deps.context.itemsOf(project)]) {
				const next = movedPath(item.path, from, to);
				if (next !== null) this.#deps.context.movePath(project, item.path, next);
			}
		}
	}

	/** Untitled notes of a folder that are blank and not open go to the Trash. */
	async sweepEmptyNotes(folder: string): Promise<void> {
		let names: string[];
		try {
			names = await this.#listNames(folder);
		} catch {
			// Nothing to sweep in a folder that cannot be listed; a later sweep looks again.
			return;
		}
		for (const name of names) {
			const path = folder + '/' + name;
			if (!isUntitledName(name) || this.#deps.tabs.byId(path)) continue;
			try {
				const root = this.#deps.rootFor(path);
				const text = (await invoke<string>('read_file', { path, root })) ?? '';
				if (isBlank(text)) await this.#deps.recentWrites.around(path, () => invoke('trash_entry', { path, root }));
			} catch {
				// The sweep passes over what it cannot read or move.
			}
		}
	}

	/** A blank note's tab that lost the active place: its file goes to the Trash, the tab closes. */
	async trashEmptyNote(tab: TabRecord): Promise<void> {
		const { tabs } = this.#deps;
		const project = this.noteProjectOf(tab);
		if (!project || tab.path === null || tab.conflict || tab.id === tabs.activeId) return;
		if (!this.#blank(tab)) return;
		const path = tab.path;
		const id = tab.id;
		this.cancelNoteTimers(id);
		this.#deps.context.removeContextItems(project, new Set([path]));
		const root = this.#deps.rootFor(path);
		// The tab closes inside the operation, before the Trash move's change events are judged.
		await this.#deps.recentWrites.around(path, async () => {
			try {
				await invoke('trash_entry', { path, root });
			} catch {
				// A note that stays on disk is swept later.
			}
			const still = tabs.byId(id) ?? tabs.byId(path);
			if (!still || still.id === tabs.activeId || !this.#blank(still)) return;
			tabs.marks.markClean(still);
			this.#failed.delete(still.id);
			tabs.closing.drop(still.id);
		});
	}

	/** A new empty note in the active project's context folder (or an empty one reused). */
	async newNote(): Promise<void> {
		const project = this.#deps.projects.active;
		if (!project) return;
		const { tabs } = this.#deps;
		const blank = tabs.list.find((t) => this.noteProjectOf(t) && this.#blank(t));
		if (blank) {
			tabs.activateTab(blank.id);
			this.noteTabName(blank, '');
			return;
		}
		const root = project.root;
		try {
			const folder = (await invoke<string>('prepare_context_storage', { root })) ?? '';
			await this.sweepEmptyNotes(folder);
			// A blank untitled note is reused only when it can be seen to be blank: a folder that
			// cannot be listed, or a note that cannot be read, gets a new note instead.
			const names = await this.#listNames(folder).catch(() => [] as string[]);
			for (const name of names.filter(isUntitledName).sort(collator.compare)) {
				const path = folder + '/' + name;
				if (tabs.byId(path)) continue;
				const text = await invoke<string>('read_file', { path, root }).catch(() => null);
				if (text === null || !isBlank(text)) continue;
				await this.#deps.tabs.openFile(path);
				return;
			}
			const fresh = await this.#listNames(folder).catch(() => [] as string[]);
			const path = folder + '/' + uniqueNoteName(fresh, 'untitled');
			await this.#deps.recentWrites.around(path, () => invoke('write_file', { path, root, contents: '' }));
			await this.#deps.tabs.openFile(path);
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorText(errorString(error)) }));
		}
	}

	/** Moves a note between the shared context folder and the private notes folder. */
	async moveNotePrivacy(item: ContextItem): Promise<void> {
		const project = this.#deps.context.ownerOf(item.path);
		if (!project || item.kind !== 'note') return;
		const toPrivate = !item.private;
		const root = project.root;
		const from = item.path;
		// Pending edits go first, so the moved file holds them.
		const tab = this.#deps.tabs.byId(from);
		if (tab?.dirty) await this.saveNote(tab.id);
		try {
			const privateDir = await this.#deps.context.privateNotesDirOf(root);
			const shared = toPrivate ? '' : ((await invoke<string>('prepare_context_storage', { root })) ?? '');
			const args = toPrivate
				? { from, fromRoot: root, toDir: privateDir, toRoot: privateDir }
				: { from, fromRoot: privateDir, toDir: shared, toRoot: root };
			await this.#deps.recentWrites.around(from, async () => {
				const to = await invoke<string>('move_note', args);
				if (!to) throw 'move_note answered nothing';
				this.#deps.recentWrites.note(to);
				this.moveNoteTab(from, to, toPrivate);
			});
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorText(errorString(error)) }));
		}
	}

	/** Before a quit: blank notes other than the active one go to the Trash, dirty ones are saved. */
	async flushNotes(): Promise<void> {
		const { tabs } = this.#deps;
		for (const tab of [...tabs.list]) {
			if (!this.noteProjectOf(tab) || tab.path === null) continue;
			if (this.#blank(tab)) await this.trashEmptyNote(tab);
			else if (tab.dirty && !tab.conflict) {
				this.cancelNoteTimers(tab.id);
				await this.saveNote(tab.id);
			}
		}
	}

	dispose(): void {
		for (const timers of [this.#saveTimers, this.#renameTimers]) {
			for (const t of timers.values()) clearTimeout(t);
			timers.clear();
		}
	}
}
