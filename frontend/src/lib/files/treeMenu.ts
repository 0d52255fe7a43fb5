// The tree menu of a file or folder row: its items and what each does. Every change ends with the
// tree listing itself again; every failure ends in one attention toast with the error's text.
import type { MenuItem } from '../dialogs/types';
import type { TabClosing } from '../editor/tabClosing';
import { askDialog, openPrompt } from '../dialogs/dialogs.svelte';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke, invokeIgnored } from '../ipc/invoke';
import type { DirEntry, TabRecord } from '../projects/types';
import { showAttentionToast, showToast } from '../toast/toasts.svelte';
import { errorText } from './errorText';
import type { RecentWrites } from './recentWrites';
import { duplicateName, folderOf, parentOf } from './treeModel';

export interface TreeMenuDeps {
	projectOf(path: string): string | null;
	openFile(path: string): void;
	refreshTree(): void;
	/** Tabs of exactly `from` follow a rename to `to`. */
	renamedPath(from: string, to: string): void;
	/** Tabs of exactly `path` close without asking (it went to the Trash). */
	trashedPath(path: string): void;
	/** Every change the menu makes on disk is one of the page's own, and is noted as such. */
	recentWrites: Pick<RecentWrites, 'around'>;
}

/** The page's modules the tree menu acts through. */
export interface TreeMenuPage {
	projects: { projectOf(path: string): string | null };
	tabs: { readonly list: readonly TabRecord[]; openFile(path: string): Promise<void>; readonly closing: Pick<TabClosing, 'drop'> };
	notes: { followMove(from: string, to: string): void };
	files: { readonly selected: string | null; select(path: string): void; refresh(): Promise<void> };
	recentWrites: Pick<RecentWrites, 'around'>;
}

export function treeMenuDeps(page: TreeMenuPage): TreeMenuDeps {
	return {
		projectOf: (path) => page.projects.projectOf(path),
		openFile: (path) => void page.tabs.openFile(path),
		refreshTree: () => void page.files.refresh(),
		renamedPath: (from, to) => {
			page.notes.followMove(from, to);
			// The selection follows the renamed row, so the keys go on from it.
			if (page.files.selected === from) page.files.select(to);
		},
		// The file is in the Trash: its tab closes without asking, unsaved edits and all.
		trashedPath: (path) => {
			for (const tab of page.tabs.list.filter((t) => t.path === path)) page.tabs.closing.drop(tab.id);
		},
		recentWrites: page.recentWrites
	};
}

export function treeMenuItems(entry: DirEntry): MenuItem[] {
	const items: MenuItem[] = [
		{ id: 'new-file', label: translate('ctxNewFile') },
		{ id: 'new-folder', label: translate('ctxNewFolder') },
		{ id: 'rename', label: translate('ctxRename'), separatorBefore: true },
		{ id: 'duplicate', label: translate('ctxDuplicate') },
		{ id: 'copy-path', label: translate('ctxCopyPath'), separatorBefore: true },
		{ id: 'reveal', label: translate('ctxRevealFinder') }
	];
	if (!entry.is_dir) items.push({ id: 'open-default', label: translate('ctxOpenDefault') });
	items.push({ id: 'trash', label: translate('ctxMoveToTrash'), danger: true, separatorBefore: true });
	return items;
}

function failed(error: unknown): void {
	showAttentionToast(translate('opFailed', { reason: errorText(errorString(error)) }));
}

/**
 * Whether the action would use the entry's own path while that path is only how a name that is
 * not UTF-8 was shown: it leads to no file, and a file written to it would be a second one. A new
 * file or folder beside a file goes into the file's folder, whose path is real.
 */
function usesShownName(id: string, entry: DirEntry): boolean {
	if (!entry.name_not_utf8) return false;
	return entry.is_dir || (id !== 'new-file' && id !== 'new-folder');
}

/**
 * For the row's copy button, which copies quietly: an entry whose path is only a shown name is
 * refused with the reason, since the path leads to no file. Answers whether it was refused.
 */
export function refuseShownPath(entry: DirEntry): boolean {
	if (entry.name_not_utf8) failed('name-not-utf8');
	return entry.name_not_utf8 === true;
}

export async function copyPath(path: string): Promise<void> {
	try {
		await invoke('clipboard_copy', { text: path });
		showToast(translate('pathCopied'));
	} catch (error) {
		failed(error);
	}
}

export function runTreeAction(deps: TreeMenuDeps, id: string, entry: DirEntry): void {
	const root = deps.projectOf(entry.path);
	if (root === null) {
		failed('outside-workspace');
		return;
	}
	if (usesShownName(id, entry)) {
		failed('name-not-utf8');
		return;
	}
	const run = (body: () => Promise<void>) => body().catch(failed);
	switch (id) {
		case 'new-file':
		case 'new-folder': {
			const isDir = id === 'new-folder';
			openPrompt(translate(isDir ? 'ctxNewFolder' : 'ctxNewFile'), '', (name) =>
				run(async () => {
					const path = folderOf(entry) + '/' + name;
					await deps.recentWrites.around(path, () => invoke('create_entry', { path, root, isDir }));
					deps.refreshTree();
					if (!isDir) deps.openFile(path);
				})
			);
			return;
		}
		case 'rename':
			openPrompt(translate('ctxRename'), entry.name, (name) =>
				run(async () => {
					const to = parentOf(entry.path) + '/' + name;
					// The back end refuses to replace: a taken name answers "exists" and both stay.
					// Open tabs follow inside the operation, before its change events are judged.
					await deps.recentWrites.around([entry.path, to], async () => {
						await invoke('rename_entry', { from: entry.path, to, root });
						deps.renamedPath(entry.path, to);
					});
					deps.refreshTree();
				})
			);
			return;
		case 'duplicate':
			openPrompt(translate('ctxDuplicate'), duplicateName(entry.name), (name) =>
				run(async () => {
					// Only a text file reads; anything else fails here with the read's error.
					const text = await invoke<string>('read_file', { path: entry.path, root });
					const path = parentOf(entry.path) + '/' + name;
					// Written as a new file: a taken name answers "exists", and a write that fails
					// leaves no copy behind.
					await deps.recentWrites.around(path, () => invoke('write_file', { path, root, contents: text, createNew: true }));
					deps.refreshTree();
				})
			);
			return;
		case 'copy-path':
			void copyPath(entry.path);
			return;
		case 'reveal':
			invokeIgnored('reveal_in_finder', { path: entry.path });
			return;
		case 'open-default':
			run(async () => void (await invoke('open_with_default', { path: entry.path })));
			return;
		case 'trash':
			void askDialog(translate('trashTitle'), translate('trashBody', { name: entry.name }), [
				{ id: 'trash', label: translate('ctxMoveToTrash'), tone: 'danger' },
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' }
			]).then((answer) => {
				if (answer !== 'trash') return;
				return run(async () => {
					await deps.recentWrites.around(entry.path, async () => {
						await invoke('trash_entry', { path: entry.path, root });
						deps.trashedPath(entry.path);
					});
					deps.refreshTree();
				});
			});
			return;
	}
}
