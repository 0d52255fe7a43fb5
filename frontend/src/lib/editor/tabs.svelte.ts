// The editor's tabs: opening files into them, untitled tabs, saving (through the one save path)
// and save-as, the conflict that a change on disk causes, closing with the unsaved-changes
// question, cycling, and the tab memory in local storage. Text lives in `TabDocuments`, one
// editor state per tab once the editor has loaded; previews hold an object URL of the file's bytes.
import { askDialog } from '../dialogs/dialogs.svelte';
import { openErrorReason } from '../files/openError';
import { moveTabPaths } from '../files/tabPaths';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { askNative, chooseFile, chooseSavePath } from '../native/dialogs';
import { PREF_KEYS, readRaw, writeRaw, type PrefStore } from '../prefs/prefs';
import type { StoredTab, TabRecord } from '../projects/types';
import { utf8Length } from '../text/utf8';
import { showAttentionToast } from '../toast/toasts.svelte';
import type { LazyModule } from '../lazy/lazyModule.svelte';
import type { DocumentsModule } from './documentsModule';
import { TabDocuments } from './tabDocuments';
import type { Stretch } from './documentText';
import { painted } from '../layout/afterPaint';
import { writeFileContents, type FileWriter } from './fileSave';
import { fileKind, fileName, isPreviewKind, type PreviewKind } from './fileKinds';
import { openStep } from './openSteps';
import { makePreviewUrl, revokePreviewUrl, type PreviewBytes } from './previewUrls';
import { afterClose, agedTabs, cycleIndex, loadTabSeen, pruneTabSeen, tabAged, type TabSeen } from './tabMemory';

const REOPEN_LIMIT = 30;
/**
 * A text file longer than this shows its first part while the rest is read: a few hundred
 * lines, more than a window shows, and with its answer under the bridge's 16 KiB it comes back
 * in the reply itself, the quickest way there is.
 */
export const HEAD_BYTES = 15 * 1024;
/** How long the whole read waits for the head's frame at most: a hidden window draws none. */
const HEAD_PAINT_LONGEST_MS = 150;


/** `read_file`'s answer when asked for a head. */
interface TextHead {
	text: string;
	size: number;
	whole: boolean;
}

/** What a restore read of a tab's file gave. */
type RestoreRead = { text: string } | { bytes: PreviewBytes | null } | { failed: unknown };

export interface TabsDeps {
	/** Opens the editor over a collapsed terminal (a new tab shows at once). */
	expandEditor: () => void;
	writer: FileWriter;
	store?: PrefStore | null;
	/** True while start-up re-creates the page: nothing is expanded or marked seen then. */
	isRestoring?: () => boolean;
	/** Where the save dialog of an untitled tab starts. */
	activeRoot?: () => string | null;
	/** The notes of the projects' context lists; tabs of notes save and name themselves. */
	notes?: TabNotes;
	/** The editor's chunk; the page's own unless a test holds it back. */
	editorModule?: LazyModule<DocumentsModule>;
}

/** What the tabs ask of the notes. */
/**
 * A restore's tabs read while their projects are still opening: `rootFor` answers a file's root
 * among the projects to be, and the tabs are made once `opened` settles.
 */
export interface TabsOpening {
	rootFor: (path: string) => string;
	opened: Promise<unknown>;
	/** The draft of the stored tab at `index` when the store kept it back (its `draft` is then null). */
	laterDraft?: (index: number) => LaterDraft | null;
	/** The files are read once this settles (the code of the terminal shown first has loaded). */
	readAfter?: Promise<unknown>;
	/** Whether a path is a context note, by the projects to be (some may not be open yet). */
	isNote?: (path: string) => boolean;
}

/** A restored tab's draft left in the session's store: its UTF-8 length, and how to fetch it. */
export interface LaterDraft {
	bytes: number;
	text: () => Promise<string>;
}

export interface TabNotes {
	isNotePath(path: string): boolean;
	/** The user edited a tab's text. */
	changed(tab: TabRecord): void;
	/** The tab lost the active place (a blank note goes to the Trash). */
	left(tab: TabRecord): void;
	/**
	 * A note's tab is about to close: its text is saved and the file named after its title, or
	 * a blank note goes to the Trash (the tab is then clean). A save that fails leaves it dirty.
	 */
	closing(tab: TabRecord): Promise<void>;
	newNote(): Promise<void>;
	flushNotes(): Promise<void>;
}

export class Tabs {
	list = $state<TabRecord[]>([]);
	activeId = $state<string | null>(null);
	/** Allows storing "kivo:tabs"; on once start-up has settled the tabs (never after a blocked restore). */
	persisted = $state(false);
	readonly docs: TabDocuments;
	#nextUntitled = 1;
	#inFlight = new Set<string>();
	#seen: TabSeen;
	/**
	 * The text each file held when the page last read it whole or wrote it: a change event for a
	 * file that still holds it (a late event of the file's own making, a touch) is no change.
	 */
	#onDisk = new Map<string, string>();

	readonly active = $derived(this.list.find((t) => t.id === this.activeId) ?? null);
	readonly dirtyCount = $derived(this.list.filter((t) => t.dirty).length);
	readonly conflictCount = $derived(this.list.filter((t) => t.conflict).length);

	#deps: TabsDeps;

	constructor(deps: TabsDeps) {
		this.#deps = deps;
		this.#seen = loadTabSeen(readRaw(deps.store ?? null, PREF_KEYS.tabSeen));
		const changed = (id: string) => {
			const tab = this.byId(id);
			if (!tab) return;
			if (!tab.dirty) tab.dirty = true;
			this.#deps.notes?.changed(tab);
		};
		this.docs = new TabDocuments(changed, {
			module: deps.editorModule,
			loadFailed: (error) => showAttentionToast(translate('opFailed', { reason: errorString(error) }))
		});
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
		return this.list.find((t) => t.id === id);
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
			if (isPreviewKind(kind)) await this.#openPreview(path, kind);
			else await this.#openText(path);
		} finally {
			this.#inFlight.delete(path);
		}
	}

	async #openExternal(path: string): Promise<void> {
		if (this.byId(path)) this.#remove(path);
		try {
			await invoke('open_with_default', { path });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
		}
	}

	#openFailed(path: string, error: unknown): void {
		showAttentionToast(translate('openFailed', { name: fileName(path), reason: openErrorReason(errorString(error)) }));
	}

	async #openPreview(path: string, kind: PreviewKind): Promise<void> {
		let bytes: PreviewBytes | null;
		try {
			bytes = await invoke<PreviewBytes>('read_preview', { path, root: this.#deps.writer.rootFor(path) });
		} catch (error) {
			return this.#openFailed(path, error);
		}
		if (!this.byId(path) && bytes) {
			const preview = { kind, url: makePreviewUrl(bytes) };
			this.list.push({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview });
		}
		this.activateTab(path);
	}

	/**
	 * A text file in a new tab. A long one shows its first part at once, unable to be edited
	 * or saved, and takes its whole text when that has been read; a failure of that read closes
	 * the tab again with the error, so no part of a file is ever left to edit.
	 */
	async #openText(path: string): Promise<void> {
		const root = this.#deps.writer.rootFor(path);
		// A note is prose the notes name, sync and sweep by its text: always read whole.
		const note = this.#deps.notes?.isNotePath(path) ?? false;
		let head: TextHead | null;
		try {
			head = note ? null : await invoke<TextHead>('read_file', { path, root, head: HEAD_BYTES });
		} catch (error) {
			return this.#openFailed(path, error);
		}
		openStep('head');
		if (head !== null && !head.whole) return this.#openLong(path, root, head);
		let text: string | null;
		try {
			text = head !== null ? head.text : await invoke<string>('read_file', { path, root });
		} catch (error) {
			return this.#openFailed(path, error);
		}
		openStep('read');
		if (!this.byId(path)) {
			this.list.push({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
			this.docs.openDoc(path, text ?? '', path, note);
			this.#onDisk.set(path, text ?? '');
		}
		this.activateTab(path);
	}

	async #openLong(path: string, root: string, head: TextHead): Promise<void> {
		if (this.byId(path)) return this.activateTab(path);
		this.list.push({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
		const mark = this.docs.openHead(path, head.text, path, false, head.size);
		this.activateTab(path);
		// Shown: opening the path again now only activates its tab.
		this.#inFlight.delete(path);
		// The whole read keeps both processes busy for a while: the first lines are painted before.
		await painted(HEAD_PAINT_LONGEST_MS);
		let text: string | null;
		try {
			text = await invoke<string>('read_file', { path, root });
		} catch (error) {
			// Unless the tab closed or took the file from disk meanwhile.
			if (!this.docs.isHead(path, mark)) return;
			this.#remove(path);
			return this.#openFailed(path, error);
		}
		openStep('read');
		if (this.docs.completeDoc(path, mark, text ?? '')) this.#onDisk.set(path, text ?? '');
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
		this.list.push({ id, path: null, name: name ?? translate('untitled', { n }), dirty: false, conflict: false, preview: null });
		this.docs.openDoc(id, text, null, false);
		this.activateTab(id);
		return id;
	}

	activateTab(id: string): void {
		const tab = this.byId(id);
		if (!tab) return;
		const left = this.activeId !== id ? this.active : null;
		this.activeId = id;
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
	async closeTab(id: string): Promise<boolean> {
		const tab = this.byId(id);
		if (!tab) return false;
		const notes = this.#deps.notes;
		if (notes && this.isNote(tab) && !tab.conflict) {
			// A draft still in the session's store is the note's text: it is needed to judge it.
			await this.docs.fetchDraft(tab.id).catch(() => {});
			await notes.closing(tab);
			// The rename gave the tab its new id; a tab closed meanwhile is gone.
			if (!this.list.includes(tab)) return false;
		}
		if (tab.dirty) {
			const yes = await askNative(translate('unsavedCloseQ', { name: tab.name })).catch((error) => {
				showAttentionToast(translate('opFailed', { reason: errorString(error) }));
				return false;
			});
			if (!yes || !this.list.includes(tab)) return false;
		}
		this.#remove(tab.id);
		return true;
	}

	/** Removes a tab without asking: its file went to the Trash, or its note was trashed. */
	dropTab(id: string): void {
		this.#remove(id);
	}

	#remove(id: string): void {
		const at = this.list.findIndex((t) => t.id === id);
		if (at === -1) return;
		const [tab] = this.list.splice(at, 1);
		if (tab.preview) revokePreviewUrl(tab.preview.url);
		this.docs.closeDoc(id);
		if (tab.path !== null) this.#onDisk.delete(tab.path);
		if (this.activeId === id) {
			const next = afterClose(at, this.list.length);
			if (next >= 0) this.activateTab(this.list[next].id);
			else {
				this.activeId = null;
				this.docs.clear();
			}
		}
		this.saveTabList();
	}

	/** Saves the active tab (Ctrl+S): asks on a conflict, asks for a path when untitled. */
	async saveActiveTab(): Promise<boolean> {
		const tab = this.active;
		if (!tab || tab.preview) return false;
		let overwrite = false;
		if (tab.conflict) {
			const pick = await askDialog(translate('conflictSaveTitle'), translate('conflictSaveBody', { name: tab.name }), [
				{ id: 'reload', label: translate('loadFromDisk'), tone: 'primary' },
				{ id: 'overwrite', label: translate('overwriteTheirs'), tone: 'danger' },
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
			]);
			if (pick === 'reload') await this.loadFromDisk(tab.id);
			if (pick !== 'overwrite') return false;
			overwrite = true;
		}
		if (tab.path === null && !(await this.#chooseSavePath(tab))) return false;
		try {
			return await this.#write(tab, overwrite);
		} catch (error) {
			showAttentionToast(translate('saveFailed', { name: tab.name, reason: errorString(error) }));
			return false;
		}
	}

	/** Save-as for an untitled tab: the tab takes the chosen path as its id, path and name. */
	async #chooseSavePath(tab: TabRecord): Promise<boolean> {
		let path: string | null;
		try {
			path = await chooseSavePath({ defaultPath: this.#deps.activeRoot?.() ?? undefined });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return false;
		}
		if (!path || tab.path !== null) return false;
		const other = this.byId(path);
		if (other && other !== tab) {
			// Taking over the id of another open tab would leave two tabs on one document.
			showAttentionToast(translate('saveFailed', { name: fileName(path), reason: translate('alreadyOpen') }));
			return false;
		}
		const oldId = tab.id;
		this.docs.renameDoc(oldId, path);
		tab.id = path;
		tab.path = path;
		tab.name = fileName(path);
		if (this.activeId === oldId) this.activeId = path;
		this.saveTabList();
		return true;
	}

	/**
	 * Writes a tab's text to its file and marks it clean; answers false when it has nothing to
	 * write to (untitled, in conflict, or no text yet) and rejects when the write fails.
	 */
	saveTab(tab: TabRecord): Promise<boolean> {
		return this.#write(tab, false);
	}

	async #write(tab: TabRecord, overwrite: boolean): Promise<boolean> {
		await this.docs.fetchDraft(tab.id);
		const text = this.textOf(tab);
		const path = tab.path;
		// A file's first part shown while the rest is read is never written over the whole.
		if (path === null || (tab.conflict && !overwrite) || text === null || this.docs.isHead(tab.id)) return false;
		await writeFileContents(this.#deps.writer, path, text);
		this.#onDisk.set(path, text);
		// Typing that went on while the write ran is not on disk: the tab stays dirty then.
		if (this.textOf(tab) === text) tab.dirty = false;
		tab.conflict = false;
		return true;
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
		return this.docs.has(tab.id) && !this.docs.draftStored(tab.id) ? this.docs.getText(tab.id) : null;
	}

	/** What `textOf` would answer now, as an object that changes with it (`Documents.version`); null with no text. */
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

	/** Replaces a tab's text by the file on disk (the conflict bar and question); a failure changes nothing. */
	async loadFromDisk(id: string): Promise<void> {
		const tab = this.byId(id);
		if (!tab?.path) return;
		let text: string | null;
		try {
			text = await invoke<string>('read_file', { path: tab.path, root: this.#deps.writer.rootFor(tab.path) });
		} catch (error) {
			return this.#openFailed(tab.path, error);
		}
		const still = this.byId(id);
		if (!still) return;
		this.takeDiskText(still, text ?? '');
		still.dirty = false;
		still.conflict = false;
	}

	/** Keeps the editor's text over the changed file; the next save writes it without asking. */
	keepMine(id: string): void {
		const tab = this.byId(id);
		if (tab) tab.conflict = false;
	}

	/** What `path` held when the page last read it whole or wrote it, so that change events can tell what changed. */
	diskText(path: string): string | undefined {
		return this.#onDisk.get(path);
	}

	/** A tab takes its file's text as just read from disk: outside the undo history, not an edit. */
	takeDiskText(tab: TabRecord, text: string): void {
		this.docs.replaceDoc(tab.id, text);
		if (tab.path !== null) this.#onDisk.set(tab.path, text);
	}

	/** A preview tab's file changed: the new bytes replace the old ones. */
	replacePreview(tab: TabRecord, bytes: PreviewBytes): void {
		if (!tab.preview) return;
		const old = tab.preview.url;
		tab.preview = { kind: tab.preview.kind, url: makePreviewUrl(bytes) };
		revokePreviewUrl(old);
	}

	/**
	 * Reopens the tabs of a stored session with their drafts; answers how many drafts were put
	 * back. A draft whose file no longer opens comes back in an untitled tab named after it.
	 */
	async restoreTabs(tabs: readonly StoredTab[], active: string | null, opening?: TabsOpening): Promise<number> {
		const now = Date.now();
		const wanted = tabs
			.map((s, index) => ({ ...s, later: s.draft === null ? (opening?.laterDraft?.(index) ?? null) : null }))
			.filter(
				(s) =>
					typeof s.path === 'string' &&
					fileKind(s.path) !== 'external' &&
					(s.draft !== null || s.later !== null || !tabAged(this.#seen[s.path], now))
			);
		// The tab shown at the end needs the editor: its chunk loads while the files are read.
		if (wanted.some((s) => fileKind(s.path) === 'text')) this.docs.prepare();
		// Every file is read at once and the tabs then open in their stored order, each without an
		// editor document yet: only the tab shown at the end gets one (and its view), so forty
		// drafts cost forty reads in parallel rather than forty editor states, views and paints.
		// Drafts the store kept back stay there until their tab is shown; the shown one's is
		// fetched at once. Forty reads answered meanwhile held back the terminal pane's code on its
		// way to the page by 150 ms: they wait for it when the restore shows a terminal.
		const shownDraft = wanted.find((s) => s.path === active)?.later?.text().catch(() => null);
		await opening?.readAfter;
		const reading = Promise.all(wanted.map((s) => this.#readForRestore(s.path, opening?.rootFor)));
		await opening?.opened;
		const reads = await reading;
		const drafts = await Promise.all(
			wanted.map(async (s, i) => {
				const read = reads[i];
				if (s.later === null) return s.draft;
				// One whose file did not open goes to an untitled tab, and one as long as its file
				// may be the same text (a clean tab): either needs the draft now.
				const needed = s.path === active || !('text' in read) || utf8Length(read.text) === s.later.bytes;
				return needed ? ((s.path === active ? await shownDraft : null) ?? (await s.later.text().catch(() => null))) : null;
			})
		);
		let restoredDrafts = 0;
		let last: string | null = null;
		wanted.forEach((stored, i) => {
			const read = reads[i];
			if (this.byId(stored.path)) return;
			const draft = drafts[i];
			let opened: string | null;
			if (draft !== null) opened = this.#restoreDraft(stored.path, draft, read);
			else if (stored.later !== null && 'text' in read) opened = this.#restoreStoredDraft(stored.path, read.text, stored.later);
			else opened = this.#reopen(stored.path, read, opening?.isNote);
			if (opened === null) return;
			last = opened;
			if (draft !== null || stored.later !== null) restoredDrafts++;
		});
		const shown = active && this.byId(active) ? active : last;
		if (shown !== null) this.activateTab(shown);
		if (active && this.byId(active)) this.markTabSeen(active, true);
		return restoredDrafts;
	}

	/** A restored tab's file: its text, or a preview's bytes; `failed` holds why it did not open. */
	async #readForRestore(path: string, rootFor = (p: string) => this.#deps.writer.rootFor(p)): Promise<RestoreRead> {
		const kind = fileKind(path);
		const root = rootFor(path);
		try {
			if (isPreviewKind(kind)) return { bytes: await invoke<PreviewBytes>('read_preview', { path, root }) };
			return { text: (await invoke<string>('read_file', { path, root })) ?? '' };
		} catch (error) {
			return { failed: error };
		}
	}

	/** A tab without a draft, as opening the file would make it; answers its id, or null. */
	#reopen(path: string, read: RestoreRead, isNote = (p: string) => this.#deps.notes?.isNotePath(p) ?? false): string | null {
		if ('failed' in read) {
			this.#openFailed(path, read.failed);
			return null;
		}
		const name = fileName(path);
		if ('bytes' in read) {
			const kind = fileKind(path);
			if (!read.bytes || !isPreviewKind(kind)) return null;
			this.list.push({ id: path, path, name, dirty: false, conflict: false, preview: { kind, url: makePreviewUrl(read.bytes) } });
			return path;
		}
		this.list.push({ id: path, path, name, dirty: false, conflict: false, preview: null });
		this.docs.openLater(path, read.text, path, isNote(path), null);
		this.#onDisk.set(path, read.text);
		return path;
	}

	/** A tab whose draft stays in the store until it is shown: it holds edits, so it is dirty. */
	#restoreStoredDraft(path: string, text: string, later: LaterDraft): string {
		this.list.push({ id: path, path, name: fileName(path), dirty: true, conflict: false, preview: null });
		this.docs.openLater(path, text, path, false, null, later.text);
		this.#onDisk.set(path, text);
		return path;
	}

	/** A tab with its draft; one whose file no longer opens keeps the draft in an untitled tab. */
	#restoreDraft(path: string, draft: string, read: RestoreRead): string | null {
		if (!('text' in read)) {
			const id = this.newUntitled(fileName(path), draft);
			this.byId(id)!.dirty = true;
			return id;
		}
		this.list.push({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
		this.docs.openLater(path, read.text, path, false, draft);
		this.#onDisk.set(path, read.text);
		const tab = this.byId(path)!;
		tab.dirty = this.textOf(tab) !== read.text;
		return path;
	}

	/** "kivo:tabs": the paths of the tabs and the active one, once start-up allows it. */
	saveTabList(): void {
		if (!this.persisted) return;
		const paths = this.list.flatMap((t) => (t.path === null ? [] : [t.path]));
		writeRaw(this.#deps.store ?? null, PREF_KEYS.tabs, JSON.stringify({ paths, active: this.active?.path ?? null }));
	}

	/** Reopens the tabs of "kivo:tabs" (the start without a session) and allows storing them. */
	async reopenStoredTabs(): Promise<void> {
		const stored = parseStoredTabs(readRaw(this.#deps.store ?? null, PREF_KEYS.tabs));
		const now = Date.now();
		// The first thirty that reopen: stale ones and those of other applications do not count.
		const reopened = stored.paths
			.filter((path) => fileKind(path) !== 'external' && !tabAged(this.#seen[path], now))
			.slice(0, REOPEN_LIMIT);
		if (reopened.some((path) => fileKind(path) === 'text')) this.docs.prepare();
		for (const path of reopened) await this.openFile(path);
		if (stored.active && this.byId(stored.active)) {
			this.activateTab(stored.active);
			this.markTabSeen(stored.active, true);
		}
		this.persisted = true;
		this.saveTabList();
	}

	markTabSeen(id: string | null, force: boolean): void {
		if (id === null || (this.#restoring() && !force)) return;
		const path = this.byId(id)?.path;
		if (!path) return;
		this.#seen[path] = Date.now();
		this.saveTabSeen();
	}

	saveTabSeen(): void {
		const open = this.list.flatMap((t) => (t.path === null ? [] : [t.path]));
		this.#seen = pruneTabSeen(this.#seen, open, Date.now());
		writeRaw(this.#deps.store ?? null, PREF_KEYS.tabSeen, JSON.stringify(this.#seen));
	}

	/** Closes the tabs nobody looked at for a week (clean, not active, not in conflict). */
	async closeAgedTabs(): Promise<void> {
		const aged = agedTabs(this.list, this.#seen, this.activeId, Date.now());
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
		for (const [old, next] of moved) {
			const text = this.#onDisk.get(old);
			this.#onDisk.delete(old);
			if (text !== undefined) this.#onDisk.set(next, text);
		}
		return moved;
	}

	dispose(): void {
		for (const tab of this.list) if (tab.preview) revokePreviewUrl(tab.preview.url);
	}
}

function parseStoredTabs(text: string | null): { paths: string[]; active: string | null } {
	try {
		const value = JSON.parse(text ?? '');
		const paths = Array.isArray(value?.paths) ? value.paths.filter((p: unknown) => typeof p === 'string') : [];
		return { paths, active: typeof value?.active === 'string' ? value.active : null };
	} catch {
		return { paths: [], active: null };
	}
}
