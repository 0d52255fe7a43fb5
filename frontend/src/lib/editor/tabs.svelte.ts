// The editor's tabs, the class the page talks to: opening files into them, untitled tabs,
// activating, cycling and closing with the unsaved-changes question, saving, the conflict that a
// change on disk causes, and the session's restore. Each job has its own module (`tabOpening`,
// `tabClosing`, `tabSaving`, `tabRestore`, `tabStorage`); the list itself is a `TabList` that
// only these change.
// Text lives in `TabDocuments`, one editor state per tab once the editor has loaded; previews
// hold an object URL of the file's bytes.
import { moveTabPaths } from '../files/tabPaths';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { chooseFile } from '../native/dialogs';
import type { DiskBase, StoredTab, TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { DiskTexts, type DiskText } from './diskTexts';
import type { Stretch } from './documentText';
import { fileKind, isPreviewKind } from './fileKinds';
import { revokePreviewUrl, type PreviewBytes } from './previewUrls';
import { TabDocuments } from './tabDocuments';
import { TabList, type TabMarks } from './tabList.svelte';
import { closeTab, removeTab } from './tabClosing';
import { cycleIndex } from './tabMemory';
import { openPreview, openText } from './tabOpening';
import { restoreTabs, type TabsOpening } from './tabRestore';
import { loadFromDisk, saveAsked, takeDiskText, takePreviewBytes, writeTab } from './tabSaving';
import { TabStorage } from './tabStorage.svelte';
import { isNoteTab, type TabsCore, type TabsDeps } from './tabsCore';

export { HEAD_BYTES } from './tabOpening';
export type { LaterDraft, TabsOpening } from './tabRestore';
export type { TabNotes, TabsDeps } from './tabsCore';

/** How many tabs of "kivo:tabs" a start without a session reopens at most. */
const REOPEN_LIMIT = 30;

export class Tabs {
	readonly docs: TabDocuments;
	readonly #tabs = new TabList();
	readonly #storage: TabStorage;
	readonly #onDisk = new DiskTexts();
	readonly #core: TabsCore;
	#deps: TabsDeps;
	#nextUntitled = 1;
	#inFlight = new Set<string>();

	constructor(deps: TabsDeps) {
		this.#deps = deps;
		this.#storage = new TabStorage(deps.store ?? null, this.#tabs);
		const changed = (id: string) => {
			const tab = this.byId(id);
			if (!tab) return;
			this.#tabs.markDirty(tab);
			this.#deps.notes?.changed(tab);
		};
		this.docs = new TabDocuments(changed, {
			module: deps.editorModule,
			loadFailed: (error) => showAttentionToast(translate('opFailed', { reason: errorString(error) }))
		});
		this.#core = {
			tabs: this.#tabs,
			docs: this.docs,
			onDisk: this.#onDisk,
			deps,
			activateTab: (id) => this.activateTab(id),
			newUntitled: (name, text) => this.newUntitled(name, text),
			saveTabList: () => this.saveTabList()
		};
	}

	/** A tab's unsaved and conflict marks: the one place that sets them. */
	get marks(): TabMarks {
		return this.#tabs;
	}

	/** The open tabs in their order; they change through the methods below. */
	get list(): readonly TabRecord[] {
		return this.#tabs.list;
	}

	get activeId(): string | null {
		return this.#tabs.activeId;
	}

	get active(): TabRecord | null {
		return this.#tabs.active;
	}

	get dirtyCount(): number {
		return this.#tabs.dirtyCount;
	}

	get conflictCount(): number {
		return this.#tabs.conflictCount;
	}

	/** Whether "kivo:tabs" is stored: on once start-up has settled the tabs (never after a blocked restore). */
	get persisted(): boolean {
		return this.#storage.persisted;
	}

	/** Start-up has settled the tabs (a session restored): "kivo:tabs" is stored from now on. */
	allowStoring(): void {
		this.#storage.allow();
	}

	/** A tab took a new id (its file was renamed or moved): the active place follows it. */
	tabIdChanged(oldId: string, newId: string): void {
		this.#tabs.idChanged(oldId, newId);
	}

	/** Whether the active tab is a note of an open project (shared or private). */
	get activeIsContextNote(): boolean {
		const tab = this.active;
		return !!tab && this.isNote(tab);
	}

	/** Whether a tab holds a note of an open project: it saves and names itself, unasked. */
	isNote(tab: TabRecord): boolean {
		return isNoteTab(this.#deps, tab);
	}

	byId(id: string | null): TabRecord | undefined {
		return this.#tabs.byId(id);
	}

	#restoring(): boolean {
		return this.#deps.isRestoring?.() ?? false;
	}

	/** Opens a file in a tab (or activates its tab): text in the editor, media as a preview. */
	async openFile(path: string): Promise<void> {
		if (!this.#restoring()) this.#deps.expandEditor();
		const kind = fileKind(path);
		if (kind === 'external') return this.#openExternal(path);
		if (this.byId(path)) return this.activateTab(path);
		if (this.#inFlight.has(path)) return;
		this.#inFlight.add(path);
		try {
			if (isPreviewKind(kind)) await openPreview(this.#core, path, kind);
			// Shown: opening the path again now only activates its tab.
			else await openText(this.#core, path, () => this.#inFlight.delete(path));
		} finally {
			this.#inFlight.delete(path);
		}
	}

	async #openExternal(path: string): Promise<void> {
		if (this.byId(path)) removeTab(this.#core, path);
		try {
			await invoke('open_with_default', { path });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
		}
	}

	/** The native chooser for one file; a chosen file opens in a tab. */
	async openFileDialog(): Promise<void> {
		let path: string | null;
		try {
			path = await chooseFile({ defaultPath: this.#deps.activeRoot?.() ?? undefined });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return;
		}
		if (path) await this.openFile(path);
	}

	/** A new empty tab, "untitled n". */
	newUntitled(name?: string, text = ''): string {
		this.#deps.expandEditor();
		const n = this.#nextUntitled++;
		const id = `untitled:${n}`;
		this.#tabs.add({ id, path: null, name: name ?? translate('untitled', { n }), dirty: false, conflict: false, preview: null });
		this.docs.openDoc(id, text, null, false);
		this.activateTab(id);
		return id;
	}

	activateTab(id: string): void {
		const tab = this.byId(id);
		if (!tab) return;
		const left = this.activeId !== id ? this.active : null;
		this.#tabs.setActive(id);
		if (this.docs.draftStored(id)) this.#showStoredDraft(id);
		else if (!tab.preview) this.docs.activateDoc(id);
		this.markTabSeen(id, false);
		this.saveTabList();
		if (left) this.#deps.notes?.left(left);
	}

	/** A tab whose draft is still in the store shows once it is fetched (nothing shows meanwhile). */
	#showStoredDraft(id: string): void {
		this.docs.clear();
		this.docs.fetchDraft(id).then(
			() => {
				if (this.activeId === id) this.docs.activateDoc(id);
			},
			(error) => showAttentionToast(translate('opFailed', { reason: errorString(error) }))
		);
	}

	/** Whether the tab's draft is still in the session's store, not fetched yet. */
	draftStored(tab: TabRecord): boolean {
		return this.docs.draftStored(tab.id);
	}

	/** Fetches every draft still in the store (a save that sends all of them); rejects when one fails. */
	async fetchStoredDrafts(): Promise<void> {
		for (const tab of this.list) await this.docs.fetchDraft(tab.id);
	}

	/** The tab at position n (from 1), when there is one. */
	activateTabAt(n: number): void {
		const tab = this.list[n - 1];
		if (tab) this.activateTab(tab.id);
	}

	activateLastTab(): void {
		const tab = this.list[this.list.length - 1];
		if (tab) this.activateTab(tab.id);
	}

	cycleTab(step: 1 | -1): void {
		if (this.list.length < 2) return;
		const at = this.list.findIndex((t) => t.id === this.activeId);
		this.activateTab(this.list[cycleIndex(at, step, this.list.length)].id);
	}

	/**
	 * Closes a tab, asking first when it holds unsaved edits; answers whether it closed. A note
	 * is saved and named first, or trashed when blank, so it is never left with the question.
	 */
	closeTab(id: string): Promise<boolean> {
		return closeTab(this.#core, id);
	}

	/** Removes a tab without asking: its file went to the Trash, or its note was trashed. */
	dropTab(id: string): void {
		removeTab(this.#core, id);
	}

	/** Saves the active tab (Ctrl+S): asks on a conflict, asks for a path when untitled. */
	async saveActiveTab(): Promise<boolean> {
		const tab = this.active;
		if (!tab || tab.preview) return false;
		return saveAsked(this.#core, tab);
	}

	/**
	 * Writes a tab's text to its file and marks it clean; answers false when it has nothing to
	 * write to (untitled, in conflict, or no text yet) and rejects when the write fails.
	 */
	saveTab(tab: TabRecord): Promise<boolean> {
		return writeTab(this.#core, tab, false);
	}

	/** Saves every tab with unsaved edits; answers how many could not be saved. */
	async saveDirtyTabs(): Promise<number> {
		let unsaved = 0;
		for (const tab of this.list.filter((t) => t.dirty)) {
			const saved = await this.saveTab(tab).catch(() => false);
			if (!saved) unsaved++;
		}
		return unsaved;
	}

	/** The editor's text of a tab, with the file's own line ends; null for a tab without a document. */
	textOf(tab: TabRecord): string | null {
		return this.docs.textOf(tab.id);
	}

	/** What `textOf` would answer now, as an object that changes with it (`EditorDocuments.version`); null with no text. */
	versionOf(tab: TabRecord): object | null {
		return this.docs.version(tab.id);
	}

	/**
	 * `textOf` handed to `each` in stretches with `pause()` between (the session's save of a large
	 * draft); answers the version read, null (and nothing read) for a tab without text.
	 */
	readStretchesOf(tab: TabRecord, pause: () => Promise<void> | null, each: (stretch: Stretch) => void): Promise<object | null> {
		return this.docs.version(tab.id) === null ? Promise.resolve(null) : this.docs.readStretches(tab.id, pause, each);
	}

	/** Whether a tab's document holds more than white space, without copying its text. */
	hasText(tab: TabRecord): boolean {
		return this.docs.hasText(tab.id);
	}

	/**
	 * Replaces a tab's text, or a preview's bytes, by the file on disk (the conflict bar and
	 * question) and clears the conflict; a failure says why and changes nothing.
	 */
	loadFromDisk(id: string): Promise<void> {
		return loadFromDisk(this.#core, id);
	}

	/** Keeps the editor's text over the changed file; the next save writes it without asking. */
	keepMine(id: string): void {
		const tab = this.byId(id);
		if (tab) this.#tabs.clearConflict(tab);
	}

	/** What `path` held when the page last read it whole or wrote it, so that change events can tell what changed. */
	diskText(path: string): string | undefined {
		return this.#onDisk.get(path);
	}

	/**
	 * The fingerprint of what a tab's file held when the page last read it whole or wrote it: the
	 * base its edits are made over. Null without one (untitled, or not given by the back end).
	 */
	diskBase(tab: TabRecord): DiskBase | null {
		return tab.path === null ? null : this.#onDisk.baseOf(tab.path);
	}

	/** A tab takes its file's text as just read from disk: outside the undo history, not an edit. */
	takeDiskText(tab: TabRecord, disk: DiskText): void {
		takeDiskText(this.#core, tab, disk);
	}

	/** A preview tab's file changed: the new bytes replace the old ones. */
	replacePreview(tab: TabRecord, bytes: PreviewBytes): void {
		takePreviewBytes(tab, bytes);
	}

	/**
	 * Reopens the tabs of a stored session with their drafts; answers how many drafts were put
	 * back. A draft whose file no longer opens comes back in an untitled tab named after it.
	 */
	async restoreTabs(tabs: readonly StoredTab[], active: string | null, opening?: TabsOpening): Promise<number> {
		const restored = await restoreTabs(this.#core, (path, now) => this.#storage.aged(path, now), tabs, active, opening);
		if (restored.shown !== null) this.activateTab(restored.shown);
		if (active && this.byId(active)) this.markTabSeen(active, true);
		return restored.drafts;
	}

	/** "kivo:tabs": the paths of the tabs and the active one, once start-up allows it. */
	saveTabList(): void {
		this.#storage.saveList();
	}

	/** Reopens the tabs of "kivo:tabs" (the start without a session) and allows storing them. */
	async reopenStoredTabs(): Promise<void> {
		const stored = this.#storage.stored();
		const now = Date.now();
		// The first thirty that reopen: stale ones and those of other applications do not count.
		const reopened = stored.paths
			.filter((path) => fileKind(path) !== 'external' && !this.#storage.aged(path, now))
			.slice(0, REOPEN_LIMIT);
		if (reopened.some((path) => fileKind(path) === 'text')) this.docs.prepare();
		for (const path of reopened) await this.openFile(path);
		if (stored.active && this.byId(stored.active)) {
			this.activateTab(stored.active);
			this.markTabSeen(stored.active, true);
		}
		this.#storage.allow();
		this.saveTabList();
	}

	markTabSeen(id: string | null, force: boolean): void {
		if (id === null || (this.#restoring() && !force)) return;
		const path = this.byId(id)?.path;
		if (!path) return;
		this.#storage.markSeen(path);
	}

	saveTabSeen(): void {
		this.#storage.saveSeen();
	}

	/** Closes the tabs nobody looked at for a week (clean, not active, not in conflict). */
	async closeAgedTabs(): Promise<void> {
		const aged = this.#storage.agedTabs(Date.now());
		for (const tab of aged) await this.closeTab(tab.id);
		if (aged.length > 0) this.saveTabSeen();
	}

	/** A new note in the active project's context folder. */
	newNote(): Promise<void> {
		return this.#deps.notes?.newNote() ?? Promise.resolve();
	}

	/** Writes pending note edits and trashes blank notes before a quit. */
	flushNotes(): Promise<void> {
		return this.#deps.notes?.flushNotes() ?? Promise.resolve();
	}

	/**
	 * Open tabs of `from` and of the files inside it follow a rename or move to `to`, and so
	 * does what their files held: the moved file holds the same text under its new name.
	 */
	movePath(from: string, to: string): [string, string][] {
		const moved = moveTabPaths(this, from, to);
		this.#onDisk.move(moved);
		return moved;
	}

	dispose(): void {
		for (const tab of this.list) if (tab.preview) revokePreviewUrl(tab.preview.url);
	}
}
