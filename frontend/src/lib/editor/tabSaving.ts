// Saving tabs through the one save path, and the conflict a change on disk causes: saving a tab
// in conflict asks whether to load the disk's text, overwrite it or cancel; one whose file is gone
// (deleted, or moved where the tab could not follow) asks whether to save it where it was or
// close it; an untitled tab asks for a path and takes it as its id, path and name.
import { askDialog } from '../dialogs/dialogs.svelte';
import { errorText } from '../files/errorText';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { chooseSavePath } from '../native/dialogs';
import type { TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { diskText, type DiskText, type DiskTexts } from './diskTexts';
import { fileName } from './fileKinds';
import { writeFileContents, type FileWriter } from './fileSave';
import { makePreviewUrl, revokePreviewUrl, type PreviewBytes } from './previewUrls';
import type { TabDocuments } from './tabDocuments';
import type { TabList } from './tabList.svelte';
import { openFailed } from './tabOpening';

/** A write's error when the file's folder is not there. */
const NO_FOLDER = 'No such file or directory (os error 2)';

export interface TabSavingDeps {
	tabs: TabList;
	docs: TabDocuments;
	onDisk: DiskTexts;
	writer: FileWriter;
	/** Where the save dialog of an untitled tab starts. */
	activeRoot: () => string | null;
	/** Closes a tab as its close button does (asking first when it holds edits). */
	close: (id: string) => Promise<boolean>;
}

/** Why "Save all" left a tab unsaved: no path yet, its file changed or went, or the write's error. */
export type NotSaved = { name: string } & ({ cause: 'untitled' | 'conflict' | 'gone' } | { cause: 'failed'; error: string });

export class TabSaving {
	#deps: TabSavingDeps;

	constructor(deps: TabSavingDeps) {
		this.#deps = deps;
	}

	/** Saves the active tab (Ctrl+S): asks on a conflict, asks for a path when untitled. */
	async saveActive(): Promise<boolean> {
		const tab = this.#deps.tabs.active;
		if (!tab || tab.preview) return false;
		return this.#saveAsked(tab);
	}

	/**
	 * Writes a tab's text to its file and marks it clean; answers false when it has nothing to
	 * write to (untitled, in conflict, or no text yet) and rejects when the write fails.
	 */
	save(tab: TabRecord): Promise<boolean> {
		return this.#write(tab, false);
	}

	/** Saves every tab with unsaved edits; answers those that could not be saved, each with why. */
	async saveDirty(): Promise<NotSaved[]> {
		const unsaved: NotSaved[] = [];
		for (const tab of this.#deps.tabs.list.filter((t) => t.dirty)) {
			const { name } = tab;
			// A draft whose file is gone keeps the path it came from: it has one, it cannot go back there unasked.
			if (tab.path === null) unsaved.push({ name, cause: tab.origin ? 'gone' : 'untitled' });
			else if (tab.conflict) unsaved.push({ name, cause: tab.gone ? 'gone' : 'conflict' });
			else {
				const error = await this.save(tab).then(
					(saved) => (saved ? null : 'not-loaded'),
					(e: unknown) => errorString(e)
				);
				if (error !== null) unsaved.push({ name, cause: 'failed', error });
			}
		}
		return unsaved;
	}

	/**
	 * Writes a tab whose file is gone back where it was, over anything there now: its path, or
	 * the path an untitled tab's draft came from (the tab takes it). Folders of the path that are
	 * gone too are made again inside the project. A failure says why.
	 */
	async saveWhereItWas(id: string): Promise<boolean> {
		const tab = this.#deps.tabs.byId(id);
		const path = tab ? (tab.path ?? tab.origin ?? null) : null;
		if (!tab || tab.preview || path === null) return false;
		try {
			if (!(await this.#takePath(tab, path))) return false;
			return await this.#write(tab, true, () => this.#makeFolders(path));
		} catch (error) {
			this.#saveFailed(tab, error);
			return false;
		}
	}

	/**
	 * Replaces a tab's text, or a preview's bytes, by the file on disk (the conflict bar and
	 * question) and clears the conflict; a failure says why and changes nothing.
	 */
	async loadFromDisk(id: string): Promise<void> {
		const { tabs, writer } = this.#deps;
		const tab = tabs.byId(id);
		if (!tab?.path) return;
		const path = tab.path;
		const root = writer.rootFor(path);
		let read: DiskText | PreviewBytes | null;
		try {
			read = tab.preview
				? await invoke<PreviewBytes>('read_preview', { path, root })
				: diskText(await invoke<unknown>('read_file', { path, root, fingerprint: true }));
		} catch (error) {
			return openFailed(path, error);
		}
		const still = tabs.byId(id);
		if (!read || !still || still.path !== path) return;
		if ('base64' in read) this.replacePreview(still, read);
		else this.takeDiskText(still, read);
		tabs.markClean(still);
		tabs.clearConflict(still);
	}

	/** Keeps the editor's text over the changed file; the next save writes it without asking. */
	keepMine(id: string): void {
		const tab = this.#deps.tabs.byId(id);
		if (tab) this.#deps.tabs.clearConflict(tab);
	}

	/** A tab takes its file's text as just read from disk: outside the undo history, not an edit. */
	takeDiskText(tab: TabRecord, disk: DiskText): void {
		this.#deps.docs.replaceDoc(tab.id, disk.text);
		if (tab.path !== null) this.#deps.onDisk.set(tab.path, disk.text, disk.base);
	}

	/** A preview tab's file changed: the new bytes replace the old ones, which are released. */
	replacePreview(tab: TabRecord, bytes: PreviewBytes): void {
		if (!tab.preview) return;
		const old = tab.preview.url;
		tab.preview = { kind: tab.preview.kind, url: makePreviewUrl(bytes) };
		revokePreviewUrl(old);
	}

	/**
	 * `save`, or with `overwrite` also over a conflict; `retry`, when given, runs once after a
	 * write that found no folder to write into, and the write is tried again.
	 */
	async #write(tab: TabRecord, overwrite: boolean, retry?: () => Promise<void>): Promise<boolean> {
		const { tabs, docs, onDisk, writer } = this.#deps;
		const written = await docs.textToWrite(tab.id);
		const path = tab.path;
		if (path === null || (tab.conflict && !overwrite) || written === null) return false;
		const write = () => writeFileContents(writer, path, written.text);
		const base = await write().catch(async (error: unknown) => {
			if (!retry || errorString(error) !== NO_FOLDER) throw error;
			await retry();
			return write();
		});
		onDisk.set(path, written.text, base);
		// Typing that went on while the write ran is not on disk: the tab stays dirty then.
		if (!written.editedSince(tab.id)) tabs.markClean(tab);
		tabs.clearConflict(tab);
		return true;
	}

	/** Saves `tab` as Ctrl+S does: asks on a conflict, asks for a path when untitled; a failure is shown. */
	async #saveAsked(tab: TabRecord): Promise<boolean> {
		let overwrite = false;
		const where = tab.path ?? tab.origin;
		if (tab.gone && where !== undefined) {
			const pick = await askDialog(translate('goneSaveTitle'), translate('goneSaveBody', { name: tab.name, path: where }), [
				{ id: 'here', label: translate('saveWhereItWas'), tone: 'primary' },
				{ id: 'close', label: translate('closeTab'), tone: 'danger' },
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
			]);
			if (pick === 'close') await this.#deps.close(tab.id);
			return pick === 'here' ? this.saveWhereItWas(tab.id) : false;
		}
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
		if (tab.path === null && !(await this.#choosePath(tab))) return false;
		try {
			return await this.#write(tab, overwrite);
		} catch (error) {
			this.#saveFailed(tab, error);
			return false;
		}
	}

	/** A save the person asked for failed: said at once, not behind whatever toast is showing. */
	#saveFailed(tab: TabRecord, error: unknown): void {
		showAttentionToast(translate('saveFailed', { name: tab.name, reason: errorText(errorString(error)) }), undefined, true);
	}

	/**
	 * An untitled tab takes `path` before its first write (a tab that has a path keeps it);
	 * false, said, when another open tab has that path: two tabs on one document would clash.
	 */
	async #takePath(tab: TabRecord, path: string): Promise<boolean> {
		if (tab.path === path) return true;
		const other = this.#deps.tabs.byId(path);
		if (other && other !== tab) {
			showAttentionToast(translate('saveFailed', { name: fileName(path), reason: translate('alreadyOpen') }), undefined, true);
			return false;
		}
		this.#deps.tabs.move(tab, path, fileName(path));
		return true;
	}

	/** The folders of `path` that are gone, made again from the project's root down. */
	async #makeFolders(path: string): Promise<void> {
		const root = this.#deps.writer.rootFor(path);
		const parts = path
			.slice(root.length + 1)
			.split('/')
			.slice(0, -1);
		for (let i = 1; i <= parts.length; i++) {
			const folder = `${root}/${parts.slice(0, i).join('/')}`;
			await invoke('create_entry', { path: folder, root, isDir: true }).catch((error: unknown) => {
				if (errorString(error) !== 'exists') throw error;
			});
		}
	}

	/** Save-as for an untitled tab: the tab takes the chosen path as its id, path and name. */
	async #choosePath(tab: TabRecord): Promise<boolean> {
		const { tabs } = this.#deps;
		let path: string | null;
		try {
			path = await chooseSavePath({ defaultPath: this.#deps.activeRoot() ?? undefined });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return false;
		}
		if (!path || tab.path !== null || !tabs.includes(tab)) return false;
		return this.#takePath(tab, path);
	}
}
