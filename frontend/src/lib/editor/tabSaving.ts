// Saving tabs through the one save path, and the conflict a change on disk causes: saving a tab
// in conflict asks whether to load the disk's text, overwrite it or cancel; an untitled tab asks
// for a path and takes it as its id, path and name.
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

export interface TabSavingDeps {
	tabs: TabList;
	docs: TabDocuments;
	onDisk: DiskTexts;
	writer: FileWriter;
	/** Where the save dialog of an untitled tab starts. */
	activeRoot: () => string | null;
	/** Stores "kivo:tabs" (an untitled tab took a path). */
	saveTabList: () => void;
}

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

	/** Saves every tab with unsaved edits; answers how many could not be saved. */
	async saveDirty(): Promise<number> {
		let unsaved = 0;
		for (const tab of this.#deps.tabs.list.filter((t) => t.dirty)) {
			const saved = await this.save(tab).catch(() => false);
			if (!saved) unsaved++;
		}
		return unsaved;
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

	/** `save`, or with `overwrite` also over a conflict. */
	async #write(tab: TabRecord, overwrite: boolean): Promise<boolean> {
		const { tabs, docs, onDisk, writer } = this.#deps;
		const written = await docs.textToWrite(tab.id);
		const path = tab.path;
		if (path === null || (tab.conflict && !overwrite) || written === null) return false;
		const base = await writeFileContents(writer, path, written.text);
		onDisk.set(path, written.text, base);
		// Typing that went on while the write ran is not on disk: the tab stays dirty then.
		if (!written.editedSince(tab.id)) tabs.markClean(tab);
		tabs.clearConflict(tab);
		return true;
	}

	/** Saves `tab` as Ctrl+S does: asks on a conflict, asks for a path when untitled; a failure is shown. */
	async #saveAsked(tab: TabRecord): Promise<boolean> {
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
		if (tab.path === null && !(await this.#choosePath(tab))) return false;
		try {
			return await this.#write(tab, overwrite);
		} catch (error) {
			showAttentionToast(translate('saveFailed', { name: tab.name, reason: errorText(errorString(error)) }));
			return false;
		}
	}

	/** Save-as for an untitled tab: the tab takes the chosen path as its id, path and name. */
	async #choosePath(tab: TabRecord): Promise<boolean> {
		const { tabs, docs } = this.#deps;
		let path: string | null;
		try {
			path = await chooseSavePath({ defaultPath: this.#deps.activeRoot() ?? undefined });
		} catch (error) {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return false;
		}
		if (!path || tab.path !== null) return false;
		const other = tabs.byId(path);
		if (other && other !== tab) {
			// Taking over the id of another open tab would leave two tabs on one document.
			showAttentionToast(translate('saveFailed', { name: fileName(path), reason: translate('alreadyOpen') }));
			return false;
		}
		const oldId = tab.id;
		docs.renameDoc(oldId, path);
		tab.id = path;
		tab.path = path;
		tab.name = fileName(path);
		tabs.idChanged(oldId, path);
		this.#deps.saveTabList();
		return true;
	}
}
