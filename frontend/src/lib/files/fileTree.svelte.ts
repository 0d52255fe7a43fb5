// The file tree's state: each open project's top level (kept by project id, dropped when the
// project closes), which folders are open, their listings, the selected row, and the version the
// page raises after a file operation so that open folders list themselves again.
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { errorString } from '../ipc/invoke';
import type { DirEntry } from '../projects/types';
import { LatestOnly } from './latestOnly';
import { flattenRows, needsReload, revealFolders, sameListing, type Listing, type RowCache, type TreeRow } from './treeModel';

export interface FileTreeDeps {
	listDir(path: string): Promise<DirEntry[]>;
	/** Lists the active project's top level again. */
	refreshProject(): void;
	/** Puts a text on the clipboard; rejects when it cannot. The page's own clipboard unless given. */
	writeClipboard?(text: string): Promise<void>;
}

/** How long a row's copy button shows its check mark. */
export const COPIED_MS = 1200;

const pageClipboard = (text: string): Promise<void> => navigator.clipboard.writeText(text);

export class FileTree {
	#deps: FileTreeDeps;
	/** Each open project's top level as last listed, by project id. */
	#tops = new SvelteMap<number, readonly DirEntry[]>();
	#open = new SvelteSet<string>();
	#listings = new SvelteMap<string, Listing>();
	#latest = new LatestOnly();
	#selected = $state<string | null>(null);
	#copied = $state<string | null>(null);
	#copiedTimer: ReturnType<typeof setTimeout> | undefined;
	#version = $state(0);
	// Rows stay the same objects while their entries show, so opening or closing one folder
	// touches only the rows that came or went.
	#made: RowCache = new WeakMap();

	constructor(deps: FileTreeDeps) {
		this.#deps = deps;
	}

	get selected(): string | null {
		return this.#selected;
	}

	/** Raised by one whenever open folders may need a reload. */
	get version(): number {
		return this.#version;
	}

	isOpen(path: string): boolean {
		return this.#open.has(path);
	}

	get openFolders(): ReadonlySet<string> {
		return this.#open;
	}

	/** The project's top level as last listed; empty until its first listing. */
	entriesOf(projectId: number): readonly DirEntry[] {
		return this.#tops.get(projectId) ?? [];
	}

	/** The project's top level was listed (at its open and at each refresh). */
	setEntries(projectId: number, entries: readonly DirEntry[]): void {
		this.#tops.set(projectId, entries);
	}

	/** The project closed: its top level goes. */
	dropProject(projectId: number): void {
		this.#tops.delete(projectId);
	}

	rows(top: readonly DirEntry[]): TreeRow[] {
		return flattenRows(top, this.#open, this.#listings, 1, this.#made);
	}

	select(path: string | null): void {
		this.#selected = path;
	}

	/** The row whose path was just copied: its copy button shows a check mark. */
	get copied(): string | null {
		return this.#copied;
	}

	/**
	 * A row's copy-path button: the path goes to the clipboard and the check mark shows for
	 * `COPIED_MS`, only when the copy worked. A failure shows nothing: the button reports none.
	 */
	async copyPath(path: string): Promise<void> {
		try {
			await (this.#deps.writeClipboard ?? pageClipboard)(path);
		} catch {
			return;
		}
		this.#copied = path;
		clearTimeout(this.#copiedTimer);
		this.#copiedTimer = setTimeout(() => (this.#copied = null), COPIED_MS);
	}

	/** Opens a folder (its old children show at once while it lists itself again). */
	expand(path: string): Promise<void> {
		this.#open.add(path);
		return this.#load(path);
	}

	/** Closing keeps the children, so reopening shows them at once. */
	collapse(path: string): void {
		this.#open.delete(path);
	}

	/** Forgets a closed folder's children, so that opening it lists it from scratch. */
	forget(path: string): void {
		if (!this.#open.has(path)) this.#listings.delete(path);
	}

	toggle(path: string): Promise<void> {
		if (this.#open.has(path)) {
			this.collapse(path);
			return Promise.resolve();
		}
		return this.expand(path);
	}

	/** Opens the folders above `path` inside `root`; never closes any. */
	async reveal(root: string, path: string): Promise<void> {
		const folders = revealFolders(root, path).filter((f) => !this.#open.has(f));
		await Promise.all(folders.map((f) => this.expand(f)));
	}

	/**
	 * After a file operation or a change on disk: the project's top level and the open folders
	 * list themselves again, every one when `changed` is null, else only those in it.
	 */
	refresh(changed: ReadonlySet<string> | null = null): Promise<void> {
		if (changed === null) this.#deps.refreshProject();
		this.#version += 1;
		const loads: Promise<void>[] = [];
		for (const path of this.#open) {
			if (needsReload(path, this.#listings.has(path), changed)) loads.push(this.#load(path));
		}
		return Promise.all(loads).then(() => {});
	}

	async #load(path: string): Promise<void> {
		const n = this.#latest.begin(path);
		let listing: Listing;
		try {
			listing = { entries: await this.#deps.listDir(path) };
		} catch (error) {
			listing = { error: errorString(error) };
		}
		// An answer overtaken by a newer request for this folder would show stale entries; one
		// that says what the tree already shows keeps the entries it holds (and so their rows).
		if (this.#latest.isLatest(path, n) && !sameListing(this.#listings.get(path), listing)) this.#listings.set(path, listing);
	}
}
