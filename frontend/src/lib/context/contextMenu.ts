// The context pane's menus: one for an item, one for the pane's empty space.
import type { MenuItem } from '../dialogs/types';
import { translate } from '../i18n/i18n.svelte';
import { invokeIgnored } from '../ipc/invoke';
import type { ContextItem } from '../projects/types';

export interface ContextMenuDeps {
	newNote(): void;
	addFiles(): void;
	moveNotePrivacy(item: ContextItem): void;
	copyItemPath(item: ContextItem): void;
	removeItem(item: ContextItem): void;
}

export function contextMenuItems(item: ContextItem | null): MenuItem[] {
	if (item === null) {
		return [
			{ id: 'context-new-note', label: translate('noteNew') },
			{ id: 'context-add', label: translate('contextAddFiles') }
		];
	}
	const items: MenuItem[] = [];
	if (item.kind === 'note') items.push({ id: 'context-privacy', label: translate(item.private ? 'noteForAgents' : 'noteOnlyMe') });
	if (!item.private) items.push({ id: 'context-copy', label: translate('contextCopyPath') });
	items.push({ id: 'context-reveal', label: translate('ctxRevealFinder') });
	items.push({ id: 'context-remove', label: translate('contextRemove'), danger: true, separatorBefore: true });
	return items;
}

export function runContextAction(deps: ContextMenuDeps, id: string, item: ContextItem | null): void {
	switch (id) {
		case 'context-new-note':
			return deps.newNote();
		case 'context-add':
			return deps.addFiles();
	}
	if (item === null) return;
	switch (id) {
		case 'context-privacy':
			return deps.moveNotePrivacy(item);
		case 'context-copy':
			return deps.copyItemPath(item);
		case 'context-reveal':
			return invokeIgnored('reveal_in_finder', { path: item.path });
		case 'context-remove':
			return deps.removeItem(item);
	}
}
