// Closing tabs: a note's tab is saved and named after its title first, or trashed when blank;
// a tab with unsaved edits asks; the tab that takes the active place is the one after it (or the
// one before, at the end); the tabs nobody looked at for a week close on their own.
import { translate } from '../i18n/i18n.svelte';
import { errorString } from '../ipc/invoke';
import { reportError } from '../log/log';
import { askNative } from '../native/dialogs';
import type { TabRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import type { DiskTexts } from './diskTexts';
import { revokePreviewUrl } from './previewUrls';
import type { TabDocuments } from './tabDocuments';
import type { TabList } from './tabList.svelte';
import { afterClose } from './tabMemory';
import type { TabNotes } from './tabsDeps';
import type { TabStorage } from './tabStorage.svelte';

export interface TabClosingDeps {
	tabs: TabList;
	docs: TabDocuments;
	onDisk: DiskTexts;
	storage: TabStorage;
	notes: TabNotes | null;
	/** Whether a tab holds a note of an open project. */
	isNote: (tab: TabRecord) => boolean;
	/** The tab after a closed one takes the active place. */
	activateTab: (id: string) => void;
}

export class TabClosing {
	#deps: TabClosingDeps;

	constructor(deps: TabClosingDeps) {
		this.#deps = deps;
	}

	/**
	 * Closes a tab, asking first when it holds unsaved edits; answers whether it closed. A note
	 * is saved and named first, or trashed when blank, so it is never left with the question.
	 */
	async close(id: string): Promise<boolean> {
		const { tabs, docs, notes } = this.#deps;
		const tab = tabs.byId(id);
		if (!tab) return false;
		if (notes && this.#deps.isNote(tab) && !tab.conflict) {
			// A draft still in the session's store is the note's text: it is needed to judge it. One
			// that cannot be fetched leaves the note judged as not blank, so the close goes on.
			await docs.fetchDraft(tab.id).catch((error) => reportError('note draft before close', error));
			await notes.closing(tab);
			// The rename gave the tab its new id; a tab closed meanwhile is gone.
			if (!tabs.includes(tab)) return false;
		}
		if (tab.dirty) {
			const yes = await askNative(translate('unsavedCloseQ', { name: tab.name })).catch((error) => {
				showAttentionToast(translate('opFailed', { reason: errorString(error) }));
				return false;
			});
			if (!yes || !tabs.includes(tab)) return false;
		}
		this.drop(tab.id);
		return true;
	}

	/**
	 * Removes a tab without asking (its file went to the Trash, its note was trashed, or its file
	 * did not open): its preview and document are freed and the next one activated.
	 */
	drop(id: string): void {
		const { tabs, docs, onDisk } = this.#deps;
		const taken = tabs.take(id);
		if (!taken) return;
		const { tab, at } = taken;
		if (tab.preview) revokePreviewUrl(tab.preview.url);
		docs.closeDoc(id);
		if (tab.path !== null) onDisk.delete(tab.path);
		if (tabs.activeId === id) {
			const next = afterClose(at, tabs.list.length);
			if (next >= 0) this.#deps.activateTab(tabs.list[next].id);
			else {
				tabs.setActive(null);
				docs.clear();
			}
		}
		this.#deps.storage.saveList();
	}

	/** Closes the tabs nobody looked at for a week (clean, not active, not in conflict). */
	async closeAged(): Promise<void> {
		const aged = this.#deps.storage.agedTabs(Date.now());
		for (const tab of aged) await this.close(tab.id);
		if (aged.length > 0) this.#deps.storage.saveSeen();
	}
}
