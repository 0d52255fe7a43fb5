// Each open project's context list, kept here by project id: restoring it at open, storing it in
// "kivo:work-panel", adding files (copied into the context folder when they come from outside),
// removing with undo, copying an item's path, keeping note items in step with their text, and
// dropping the list when the project closes. After every awaited command the project is looked up
// again by id: it may have closed meanwhile, and a closed project's list is neither kept nor stored.
import { SvelteMap } from 'svelte/reactivity';
import { errorText } from '../files/errorText';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { chooseFiles } from '../native/dialogs';
import { isRecord, parseJson, readRaw, writeRaw, type PrefStore } from '../prefs/prefs';
import type { ContextItem, DirEntry, ProjectRecord } from '../projects/types';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';
import { storedWorkPage, WORK_PANEL_KEY } from '../prefs/workPanel';
import {
	CONTEXT_DIR,
	KIND_EXTENSIONS,
	directlyInProject,
	fileNameOf,
	isBlank,
	isPrivateNote,
	isSharedNote,
	isValidLeaf,
	itemKindOf,
	kindByExtension,
	noteStem,
	noteTitle,
	presentItems,
	refersToPrivate,
	restoreItems,
	storedItem
} from './contextModel';

const UNDO_MS = 8000;
const HIGHLIGHT_MS = 1400;

export interface ContextListDeps {
	store: PrefStore | null;
	projects: {
		readonly list: readonly ProjectRecord[];
		readonly active: ProjectRecord | null;
		byId(id: number | null): ProjectRecord | undefined;
	};
	/** Lists the tree's open folders and the project's top level again. */
	refreshTree(): void;
	/** The project's top level as last listed. */
	entriesOf(projectId: number): readonly DirEntry[];
}

interface PendingRemoval {
	projectId: number;
	item: ContextItem;
	index: number;
}

/** Copies to the clipboard, by the back end first and the web page's clipboard second. */
export async function copyText(text: string): Promise<boolean> {
	try {
		await invoke('clipboard_copy', { text });
		return true;
	} catch {
		try {
			await navigator.clipboard.writeText(text);
			return true;
		} catch {
			return false;
		}
	}
}

export class ContextList {
	#deps: ContextListDeps;
	/** The lists by project id, newest item first. */
	#items = $state<Record<number, ContextItem[]>>({});
	#version = $state(0);
	#pending = $state<PendingRemoval | null>(null);
	#highlight = $state<{ projectId: number; path: string } | null>(null);
	#privateDirs = new SvelteMap<string, string>();
	#undoTimer: ReturnType<typeof setTimeout> | null = null;
	#highlightTimer: ReturnType<typeof setTimeout> | null = null;

	constructor(deps: ContextListDeps) {
		this.#deps = deps;
	}

	/** The project's context list, newest first; empty before it is restored. */
	itemsOf(project: { id: number }): readonly ContextItem[] {
		return this.#items[project.id] ?? [];
	}

	/** The item of `path` in the project's list, or null. */
	itemOf(project: { id: number }, path: string | null): ContextItem | null {
		return this.itemsOf(project).find((i) => i.path === path) ?? null;
	}

	/** The first open project whose list holds `path`. */
	ownerOf(path: string): ProjectRecord | null {
		return this.#deps.projects.list.find((p) => this.itemOf(p, path) !== null) ?? null;
	}

	/** The project closed: its list goes (the stored one stays for its next open). */
	dropProject(id: number): void {
		delete this.#items[id];
	}

	/** The project's list to change in place, or null once the project has closed. */
	#listOf(project: { id: number }): ContextItem[] | null {
		if (!this.#deps.projects.byId(project.id)) return null;
		// Read back after the assignment: the list kept is the state's own copy, not the array given.
		this.#items[project.id] ??= [];
		return this.#items[project.id];
	}

	#setList(project: { id: number }, items: ContextItem[]): boolean {
		if (!this.#deps.projects.byId(project.id)) return false;
		this.#items[project.id] = items;
		return true;
	}

	/** Raised whenever the pane must redraw and read its thumbnails again. */
	get version(): number {
		return this.#version;
	}

	/** An item's file changed on disk: the pane draws it again from the file. */
	touched(): void {
		this.#version++;
	}

	undoAvailable(projectId: number): boolean {
		return this.#pending?.projectId === projectId;
	}

	/** The restored item's path while its highlight lasts, else the newest item's. */
	highlightedPath(project: ProjectRecord): string | null {
		if (this.#highlight?.projectId === project.id) return this.#highlight.path;
		return this.itemsOf(project)[0]?.path ?? null;
	}

	/** The private notes folder when it is known already (no command). */
	knownPrivateDir(root: string): string | null {
		return this.#privateDirs.get(root) ?? null;
	}

	async privateNotesDirOf(root: string): Promise<string> {
		const known = this.#privateDirs.get(root);
		if (known) return known;
		const dir = (await invoke<string>('private_notes_dir', { root })) ?? '';
		if (!dir) throw 'private_notes_dir answered nothing';
		this.#privateDirs.set(root, dir);
		return dir;
	}

	isSharedNote(root: string, path: string): boolean {
		return isSharedNote(root, path);
	}

	isPrivateNote(root: string, path: string): boolean {
		return isPrivateNote(this.knownPrivateDir(root), path);
	}

	isNoteOf(project: ProjectRecord, path: string): boolean {
		return this.isNoteUnder(project.root, path);
	}

	/** Whether the path is one of the notes of the project at `root` (open or about to be). */
	isNoteUnder(root: string, path: string): boolean {
		return isSharedNote(root, path) || this.isPrivateNote(root, path);
	}

	/** The first open project that holds the path as one of its notes. */
	noteProjectOf(path: string | null): ProjectRecord | null {
		if (path === null) return null;
		return this.#deps.projects.list.find((p) => this.isNoteOf(p, path)) ?? null;
	}

	#readPanel(): Record<string, unknown> {
		const value = parseJson(readRaw(this.#deps.store, WORK_PANEL_KEY));
		return isRecord(value) ? value : {};
	}

	#storedEntry(root: string): Record<string, unknown> {
		const entry = this.#readPanel()[root];
		return isRecord(entry) ? entry : {};
	}

	/** Fills a newly opened project's list from the stored one, then reads its notes' titles. */
	async restore(project: ProjectRecord): Promise<void> {
		const id = project.id;
		const root = project.root;
		const stored = this.#storedEntry(root).context;
		let privateDir: string | null = null;
		const privateNames = new Set<string>();
		if (refersToPrivate(stored)) {
			try {
				privateDir = await this.privateNotesDirOf(root);
				const listed = (await invoke<DirEntry[]>('list_dir', { path: privateDir })) ?? [];
				for (const e of listed) if (!e.is_dir) privateNames.add(e.name);
			} catch {
				// Private notes that cannot be listed could not be opened either: left out.
				privateDir = null;
			}
		}
		const still = this.#deps.projects.byId(id);
		if (!still) return;
		this.#setList(still, restoreItems({ root, stored, entries: this.#deps.entriesOf(id), privateDir, privateNames }));
		this.#version++;
		for (const item of this.itemsOf(still)) if (item.kind === 'note') void this.reloadNoteItem(still, item.path);
	}

	/** After the project's top level was listed again: drops items whose file is gone. */
	async pruneAfterListing(project: ProjectRecord): Promise<void> {
		const id = project.id;
		let contextNames: Set<string> | null = null;
		if (this.itemsOf(project).some((i) => !i.private && i.path.startsWith(project.root + '/' + CONTEXT_DIR + '/'))) {
			try {
				const listed = (await invoke<DirEntry[]>('list_dir', { path: project.root + '/' + CONTEXT_DIR })) ?? [];
				contextNames = new Set(listed.filter((e) => !e.is_dir).map((e) => e.name));
			} catch (error) {
				// A context folder that is gone holds nothing; any other failure keeps what is listed.
				if (/no such file|not found|enoent/i.test(errorString(error))) contextNames = new Set();
			}
		}
		const still = this.#deps.projects.byId(id);
		if (!still) return;
		const items = this.itemsOf(still);
		const kept = presentItems(still.root, items, this.#deps.entriesOf(id), contextNames);
		if (kept.length === items.length) return;
		this.#setList(still, kept);
		this.#changed(still);
	}

	/** Writes the project's entry of "kivo:work-panel": its page and its items in list order. */
	save(project: ProjectRecord): void {
		if (!this.#deps.projects.byId(project.id)) return;
		const panel = this.#readPanel();
		panel[project.root] = {
			page: storedWorkPage(this.#deps.store, project.root),
			context: this.itemsOf(project).map((i) => storedItem(project.root, i))
		};
		writeRaw(this.#deps.store, WORK_PANEL_KEY, JSON.stringify(panel));
	}

	#changed(project: ProjectRecord): void {
		this.save(project);
		this.#version++;
	}

	/** Lists files of the project (and notes with text) at the front, in the given order. */
	async addContextItems(project: ProjectRecord, paths: readonly string[]): Promise<void> {
		const id = project.id;
		const root = project.root;
		const now = Date.now();
		const kept = [...new Set(paths)].filter((p) => itemKindOf(root, p) !== null && directlyInProject(root, p));
		const fresh: ContextItem[] = [];
		for (const [i, path] of kept.entries()) {
			if (isSharedNote(root, path)) {
				let text: string | null;
				try {
					text = (await invoke<string>('read_file', { path, root })) ?? '';
				} catch {
					// A note that cannot be read has no title to be listed by; it is left out.
					continue;
				}
				if (isBlank(text)) continue;
				fresh.push({ path, name: noteTitle(text) ?? noteStem(fileNameOf(path)), addedAt: now - i, kind: 'note' });
			} else {
				fresh.push({ path, name: fileNameOf(path), addedAt: now - i, kind: kindByExtension(path)! });
			}
		}
		const still = this.#deps.projects.byId(id);
		if (!still || fresh.length === 0) return;
		const taken = new Set(fresh.map((f) => f.path));
		this.#setList(still, [...fresh, ...this.itemsOf(still).filter((i) => !taken.has(i.path))]);
		this.#changed(still);
		for (const item of fresh) if (item.kind === 'note') void this.reloadNoteItem(still, item.path);
	}

	removeContextItems(project: ProjectRecord, paths: ReadonlySet<string>): void {
		const items = this.itemsOf(project);
		const kept = items.filter((i) => !paths.has(i.path));
		if (kept.length === items.length || !this.#setList(project, kept)) return;
		this.#changed(project);
	}

	/** "Remove from Context": the file stays on disk, and undo can put the item back for 8 s. */
	removeContextItem(project: ProjectRecord, item: ContextItem): void {
		const items = this.#listOf(project);
		const index = items?.findIndex((i) => i.path === item.path) ?? -1;
		if (!items || index === -1) return;
		const [removed] = items.splice(index, 1);
		this.#changed(project);
		this.#clearUndo();
		this.#pending = { projectId: project.id, item: { ...removed }, index };
		this.#undoTimer = setTimeout(() => this.#clearUndo(), UNDO_MS);
	}

	#clearUndo(): void {
		if (this.#undoTimer !== null) clearTimeout(this.#undoTimer);
		this.#undoTimer = null;
		this.#pending = null;
	}

	undoContextRemoval(): void {
		const pending = this.#pending;
		if (!pending) return;
		this.#clearUndo();
		const project = this.#deps.projects.byId(pending.projectId);
		if (!project) return;
		const items = this.#listOf(project)!;
		if (!items.some((i) => i.path === pending.item.path)) items.splice(Math.min(pending.index, items.length), 0, pending.item);
		this.#changed(project);
		if (this.#highlightTimer !== null) clearTimeout(this.#highlightTimer);
		this.#highlight = { projectId: project.id, path: pending.item.path };
		this.#highlightTimer = setTimeout(() => {
			this.#highlight = null;
			this.#highlightTimer = null;
		}, HIGHLIGHT_MS);
	}

	/**
	 * Adds files to the list: those of the project stay where they are, others are copied into
	 * the context folder first. Answers the paths the added items now have.
	 */
	async addContextFiles(project: ProjectRecord, paths: readonly string[]): Promise<string[]> {
		const id = project.id;
		const root = project.root;
		const kept = paths.filter((p) => kindByExtension(p) !== null);
		if (kept.length === 0) {
			showToast(translate('contextFilesOnly'));
			return [];
		}
		const inside = kept.filter((p) => directlyInProject(root, p));
		const others = kept.filter((p) => !directlyInProject(root, p));
		try {
			const added = [...inside];
			if (others.length > 0) {
				const dir = (await invoke<string>('prepare_context_storage', { root })) ?? '';
				const copied = (await invoke<string[]>('copy_into', { sources: others, dir, root })) ?? [];
				for (const path of copied) {
					const leaf = fileNameOf(path);
					if (isValidLeaf(leaf)) added.push(dir + '/' + leaf);
				}
			}
			const still = this.#deps.projects.byId(id);
			if (still) await this.addContextItems(still, added);
			this.#deps.refreshTree();
			const n = added.length;
			showToast(n < paths.length ? translate('contextAddedPartial', { n, skipped: paths.length - n }) : translate('contextAdded', { n }));
			return added;
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorText(errorString(error)) }));
			return [];
		}
	}

	async addContextFilesDialog(): Promise<void> {
		const project = this.#deps.projects.active;
		if (!project) return;
		const all = [...KIND_EXTENSIONS.image, ...KIND_EXTENSIONS.table, ...KIND_EXTENSIONS.document];
		let paths: string[];
		try {
			paths = await chooseFiles({
				filters: [
					{ name: translate('contextFiles'), extensions: all },
					{ name: translate('contextImages'), extensions: KIND_EXTENSIONS.image },
					{ name: translate('contextTables'), extensions: KIND_EXTENSIONS.table },
					{ name: translate('contextDocuments'), extensions: KIND_EXTENSIONS.document }
				]
			});
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return;
		}
		if (paths.length > 0) await this.addContextFiles(project, paths);
	}

	/** Copies the item's path relative to the active project (the full path outside it). */
	async copyItemPath(item: ContextItem): Promise<void> {
		const project = this.#deps.projects.active;
		if (!project) return;
		const prefix = project.root + '/';
		const text = item.path.startsWith(prefix) ? item.path.slice(prefix.length) : item.path;
		if (await copyText(text)) showToast(translate('pathCopied'), 1500);
		else showAttentionToast(translate('copyFailed'));
	}

	/** A note's item follows its text: blank leaves the list, a title names it, a first text adds it. */
	syncNoteItem(project: ProjectRecord, path: string, text: string): void {
		if (isBlank(text)) {
			this.removeContextItems(project, new Set([path]));
			return;
		}
		const name = noteTitle(text) ?? translate('noteUntitled');
		const items = this.#listOf(project);
		if (!items) return;
		const item = items.find((i) => i.path === path);
		if (item) {
			if (item.kind === 'note' && item.name !== name) {
				item.name = name;
				this.#version++;
			}
			return;
		}
		const fresh: ContextItem = { path, name, addedAt: Date.now(), kind: 'note' };
		if (this.isPrivateNote(project.root, path)) fresh.private = true;
		items.unshift(fresh);
		this.#changed(project);
	}

	async reloadNoteItem(project: ProjectRecord, path: string): Promise<void> {
		const id = project.id;
		try {
			const root = this.isPrivateNote(project.root, path) ? this.knownPrivateDir(project.root)! : project.root;
			const text = (await invoke<string>('read_file', { path, root })) ?? '';
			const still = this.#deps.projects.byId(id);
			if (still) this.syncNoteItem(still, path, text);
		} catch {
			// An unreadable note keeps its stored name.
		}
	}

	/** The item of `from` takes the path `to` (a note renamed or moved, a file renamed in the tree). */
	movePath(project: ProjectRecord, from: string, to: string, privateNow?: boolean): void {
		const item = this.#listOf(project)?.find((i) => i.path === from);
		if (!item) return;
		item.path = to;
		if (item.kind !== 'note') item.name = fileNameOf(to);
		if (privateNow !== undefined) {
			if (privateNow) item.private = true;
			else delete item.private;
		}
		this.#changed(project);
	}

	dispose(): void {
		this.#clearUndo();
		if (this.#highlightTimer !== null) clearTimeout(this.#highlightTimer);
	}
}
