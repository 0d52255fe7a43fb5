// Closing a tab: a note's tab is saved and named after its title first, or trashed when blank;
// a tab with unsaved edits asks; the tab that takes the active place is the one after it (or the
// one before, at the end).
import { translate } from '../i18n/i18n.svelte';
import { errorString } from '../ipc/invoke';
import { reportError } from '../log/log';
import { askNative } from '../native/dialogs';
import { showAttentionToast } from '../toast/toasts.svelte';
import { revokePreviewUrl } from './previewUrls';
import { afterClose } from './tabMemory';
import { isNoteTab, type TabsCore } from './tabsCore';

/** Closes the tab `id`, asking first when it holds unsaved edits; answers whether it closed. */
export async function closeTab(core: TabsCore, id: string): Promise<boolean> {
	const tab = core.tabs.byId(id);
	if (!tab) return false;
	const notes = core.deps.notes;
	if (notes && isNoteTab(core.deps, tab) && !tab.conflict) {
		// A draft still in the session's store is the note's text: it is needed to judge it. One
		// that cannot be fetched leaves the note judged as not blank, so the close goes on.
		await core.docs.fetchDraft(tab.id).catch((error) => reportError('note draft before close', error));
		await notes.closing(tab);
		// The rename gave the tab its new id; a tab closed meanwhile is gone.
		if (!core.tabs.includes(tab)) return false;
	}
	if (tab.dirty) {
		const yes = await askNative(translate('unsavedCloseQ', { name: tab.name })).catch((error) => {
			showAttentionToast(translate('opFailed', { reason: errorString(error) }));
			return false;
		});
		if (!yes || !core.tabs.includes(tab)) return false;
	}
	removeTab(core, tab.id);
	return true;
}

/** Removes a tab without asking: its preview and document are freed and the next one activated. */
export function removeTab(core: TabsCore, id: string): void {
	const taken = core.tabs.take(id);
	if (!taken) return;
	const { tab, at } = taken;
	if (tab.preview) revokePreviewUrl(tab.preview.url);
	core.docs.closeDoc(id);
	if (tab.path !== null) core.onDisk.delete(tab.path);
	if (core.tabs.activeId === id) {
		const next = afterClose(at, core.tabs.list.length);
		if (next >= 0) core.activateTab(core.tabs.list[next].id);
		else {
			core.tabs.setActive(null);
			core.docs.clear();
		}
	}
	core.saveTabList();
}
