// Saving a tab through the one save path, and the conflict a change on disk causes: saving a tab
// in conflict asks whether to load the disk's text, overwrite it or cancel; an untitled tab asks
// for a path and takes it as its id, path and name.
import { askDialog } from '../dialogs/dialogs.svelte';
import { errorText } from '../files/errorText';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { chooseSavePath } from '../native/dialogs';
import type { TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { diskText, type DiskText } from './diskTexts';
import { fileName } from './fileKinds';
import { writeFileContents } from './fileSave';
import { makePreviewUrl, revokePreviewUrl, type PreviewBytes } from './previewUrls';
import { openFailed } from './tabOpening';
import type { TabsCore } from './tabsCore';

/**
 * Writes a tab's text to its file and marks it clean; answers false when it has nothing to
 * write to (untitled, in conflict unless `overwrite`, or no text yet) and rejects when the write fails.
 */
export async function writeTab(core: TabsCore, tab: TabRecord, overwrite: boolean): Promise<boolean> {
	const written = await core.docs.textToWrite(tab.id);
	const path = tab.path;
	if (path === null || (tab.conflict && !overwrite) || written === null) return false;
	const base = await writeFileContents(core.deps.writer, path, written.text);
	core.onDisk.set(path, written.text, base);
	// Typing that went on while the write ran is not on disk: the tab stays dirty then.
	if (!written.editedSince(tab.id)) core.tabs.markClean(tab);
	core.tabs.clearConflict(tab);
	return true;
}

/** Saves `tab` as Ctrl+S does: asks on a conflict, asks for a path when untitled; a failure is shown. */
export async function saveAsked(core: TabsCore, tab: TabRecord): Promise<boolean> {
	let overwrite = false;
	if (tab.conflict) {
		const pick = await askDialog(translate('conflictSaveTitle'), translate('conflictSaveBody', { name: tab.name }), [
			{ id: 'reload', label: translate('loadFromDisk'), tone: 'primary' },
			{ id: 'overwrite', label: translate('overwriteTheirs'), tone: 'danger' },
			{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
		]);
		if (pick === 'reload') await loadFromDisk(core, tab.id);
		if (pick !== 'overwrite') return false;
		overwrite = true;
	}
	if (tab.path === null && !(await choosePath(core, tab))) return false;
	try {
		return await writeTab(core, tab, overwrite);
	} catch (error) {
		showAttentionToast(translate('saveFailed', { name: tab.name, reason: errorText(errorString(error)) }));
		return false;
	}
}

/** Save-as for an untitled tab: the tab takes the chosen path as its id, path and name. */
async function choosePath(core: TabsCore, tab: TabRecord): Promise<boolean> {
	let path: string | null;
	try {
		path = await chooseSavePath({ defaultPath: core.deps.activeRoot?.() ?? undefined });
	} catch (error) {
		showAttentionToast(translate('opFailed', { reason: errorString(error) }));
		return false;
	}
	if (!path || tab.path !== null) return false;
	const other = core.tabs.byId(path);
	if (other && other !== tab) {
		// Taking over the id of another open tab would leave two tabs on one document.
		showAttentionToast(translate('saveFailed', { name: fileName(path), reason: translate('alreadyOpen') }));
		return false;
	}
	const oldId = tab.id;
	core.docs.renameDoc(oldId, path);
	tab.id = path;
	tab.path = path;
	tab.name = fileName(path);
	core.tabs.idChanged(oldId, path);
	core.saveTabList();
	return true;
}

/** A tab takes its file's text as just read from disk: outside the undo history, not an edit. */
export function takeDiskText(core: TabsCore, tab: TabRecord, disk: DiskText): void {
	core.docs.replaceDoc(tab.id, disk.text);
	if (tab.path !== null) core.onDisk.set(tab.path, disk.text, disk.base);
}

/** A preview tab shows new bytes of its file; the old ones are released. */
export function takePreviewBytes(tab: TabRecord, bytes: PreviewBytes): void {
	if (!tab.preview) return;
	const old = tab.preview.url;
	tab.preview = { kind: tab.preview.kind, url: makePreviewUrl(bytes) };
	revokePreviewUrl(old);
}

/**
 * Replaces a tab's text, or a preview's bytes, by the file on disk (the conflict bar and
 * question) and clears the conflict; a failure says why and changes nothing.
 */
export async function loadFromDisk(core: TabsCore, id: string): Promise<void> {
	const tab = core.tabs.byId(id);
	if (!tab?.path) return;
	const path = tab.path;
	const root = core.deps.writer.rootFor(path);
	let read: DiskText | PreviewBytes | null;
	try {
		read = tab.preview
			? await invoke<PreviewBytes>('read_preview', { path, root })
			: diskText(await invoke<unknown>('read_file', { path, root, fingerprint: true }));
	} catch (error) {
		return openFailed(path, error);
	}
	const still = core.tabs.byId(id);
	if (!read || !still || still.path !== path) return;
	if ('base64' in read) takePreviewBytes(still, read);
	else takeDiskText(core, still, read);
	core.tabs.markClean(still);
	core.tabs.clearConflict(still);
}
