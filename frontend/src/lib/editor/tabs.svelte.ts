// The editor's tabs: the list, opening files into them, untitled tabs, activating and cycling.
// Its parts own the other jobs and are reached directly: `saving` (the one save path and the
// conflict a change on disk causes), `closing` (the unsaved-changes question, the aged tabs) and
// `restoring` (the session's tabs and "kivo:tabs"); each is built here with what it needs. The
// list itself is a `TabList` that only these change; `storage` keeps "kivo:tabs" once start-up
// allows it.
// Text lives in `docs` (`TabDocuments`, one document per tab, whether or not the editor has
// loaded), which callers ask for a tab's text by its id, and what each file held on disk in
// `onDisk`; previews hold an object URL of the file's bytes.
import { moveTabPaths } from '../files/tabPaths';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { chooseFile } from '../native/dialogs';
import type { TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { DiskTexts, type OnDisk } from './diskTexts';
import { fileKind, isPreviewKind } from './fileKinds';
import { revokePreviewUrl } from './previewUrls';
import { TabDocuments } from './tabDocuments';
import { TabList, type TabMarks } from './tabList.svelte';
import { TabClosing } from './tabClosing';
import { cycleIndex } from './tabMemory';
import { TabOpening } from './tabOpening';
import { TabRestore } from './tabRestore';
import { TabSaving } from './tabSaving';
import { TabStorage } from './tabStorage.svelte';
import type { TabsDeps } from './tabsDeps';

export { HEAD_BYTES } from './tabOpening';
export type { LaterDraft, TabsOpening } from './tabRestore';
export type { TabNotes, TabsDeps } from './tabsDeps';

export class Tabs {
	readonly docs: TabDocuments;
	readonly saving: TabSaving;
	readonly closing: TabClosing;
	readonly restoring: TabRestore;
	readonly #tabs: TabList;
	readonly #storage: TabStorage;
	readonly #onDisk = new DiskTexts();
	readonly #opening: TabOpening;
	#deps: TabsDeps;
	#nextUntitled = 1;
	#inFlight = new Set<string>();

	constructor(deps: TabsDeps) {
		this.#deps = deps;
		// A tab at a new path takes its document, what its file held and its stored draft along.
		this.#tabs = new TabList((tab, from) => {
			this.docs.renameDoc(from.id, tab.id);
			if (from.path !== null && tab.path !== null) this.#onDisk.move([[from.path, tab.path]]);
			const stored = from.path ?? from.origin;
			if (stored !== undefined && tab.path !== null) deps.draftMoved?.(stored, tab.path);
			this.#storage.saveList();
		});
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
		const tabs = this.#tabs;
		const docs = this.docs;
		const onDisk = this.#onDisk;
		const storage = this.#storage;
		const notes = deps.notes ?? null;
		const activateTab = (id: string) => this.activateTab(id);
		this.saving = new TabSaving({
			tabs,
			docs,
			onDisk,
			writer: deps.writer,
			activeRoot: () => deps.activeRoot?.() ?? null,
			close: (id) => this.closing.close(id)
		});
		this.closing = new TabClosing({ tabs, docs, onDisk, storage, notes, isNote: (tab) => this.isNote(tab), activateTab });
		this.#opening = new TabOpening({ tabs, docs, onDisk, writer: deps.writer, notes, activateTab, drop: (id) => this.closing.drop(id) });
		this.restoring = new TabRestore({
			tabs,
			docs,
			onDisk,
			writer: deps.writer,
			storage,
			notes,
			openFile: (path) => this.openFile(path),
			activateTab,
			newUntitled: (name, text, origin) => this.newUntitled(name, text, origin),
			markSeen: (id) => this.markTabSeen(id, true)
		});
	}

	/**
	 * What each file held when the page last read it whole or wrote it, with its fingerprint:
	 * what change events are told against, and the base a tab's edits are made over.
	 */
	get onDisk(): OnDisk {
		return this.#onDisk;
	}

	/**
	 * What the tabs keep in local storage: start-up allows storing "kivo:tabs" once it has settled
	 * the tabs (a session restored); the tabs store it on their own from then on.
	 */
	get storage(): Pick<TabStorage, 'allow' | 'saveList'> {
		return this.#storage;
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

	/** Whether the active tab is a note of an open project (shared or private). */
	get activeIsContextNote(): boolean {
		const tab = this.active;
		return !!tab && this.isNote(tab);
	}

	/** Whether a tab holds a note of an open project: it saves and names itself, unasked. */
	isNote(tab: TabRecord): boolean {
		return !tab.preview && tab.path !== null && (this.#deps.notes?.isNotePath(tab.path) ?? false);
	}

	byId(id: string | null): TabRecord | undefined {
		return this.#tabs.byId(id);
	}

	#startingUp(): boolean {
		return this.#deps.isRestoring?.() ?? false;
	}

	/** Opens a file in a tab (or activates its tab): text in the editor, media as a preview. */
	async openFile(reached: string): Promise<void> {
		// One file, one tab: by the name its project gives it, however it was reached.
		const path = this.#deps.asOpened?.(reached) ?? reached;
		if (!this.#startingUp()) this.#deps.expandEditor();
		const kind = fileKind(path);
		if (kind === 'external') return this.#openExternal(path);
		if (this.byId(path)) return this.activateTab(path);
		if (this.#inFlight.has(path)) return;
		this.#inFlight.add(path);
		try {
			if (isPreviewKind(kind)) await this.#opening.preview(path, kind);
			// Shown: opening the path again now only activates its tab.
			else await this.#opening.text(path, () => this.#inFlight.delete(path));
		} finally {
			this.#inFlight.delete(path);
		}
	}

	async #openExternal(path: string): Promise<void> {
		if (this.byId(path)) this.closing.drop(path);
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

	/**
	 * A new empty tab, "untitled n"; or, with `origin`, the tab holding the draft of a file that no
	 * longer opened at `origin`, named after it.
	 */
	newUntitled(name?: string, text = '', origin?: string): string {
		this.#deps.expandEditor();
		const n = this.#nextUntitled++;
		const id = `untitled:${n}`;
		const tab = { id, path: null, name: name ?? translate('untitled', { n }), dirty: false, conflict: false, preview: null };
		this.#tabs.add(origin === undefined ? tab : { ...tab, origin });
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
		this.#storage.saveList();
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

	/** The tab was looked at now; while start-up restores only when `force`. */
	markTabSeen(id: string | null, force: boolean): void {
		if (id === null || (this.#startingUp() && !force)) return;
		const path = this.byId(id)?.path;
		if (!path) return;
		this.#storage.markSeen(path);
	}

	/**
	 * Open tabs of `from` and of the files inside it follow a rename or move to `to`, and so
	 * does what their files held: the moved file holds the same text under its new name.
	 */
	movePath(from: string, to: string): [string, string][] {
		return moveTabPaths(this.#tabs, from, to);
	}

	dispose(): void {
		for (const tab of this.list) if (tab.preview) revokePreviewUrl(tab.preview.url);
	}
}
