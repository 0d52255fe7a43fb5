// A session chip's menu: rename the session in place, or close it.
import type { MenuItem } from '../dialogs/types';
import { translate } from '../i18n/i18n.svelte';
import type { SessionRecord } from '../projects/types';

export interface ChipMenuDeps {
	/** Starts editing the chip's name in place. */
	rename: (session: SessionRecord) => void;
	/** Closes the session, asking first while it runs something. */
	close: (id: number) => void;
}

/** The menu of the session's chip: its items and what a pick does. */
export function chipMenu(session: SessionRecord, deps: ChipMenuDeps): { items: MenuItem[]; onPick: (id: string) => void } {
	const items: MenuItem[] = [
		{ id: 'rename', label: translate('ctxRename') },
		{ id: 'close', label: translate('ctxCloseSession'), danger: true, separatorBefore: true }
	];
	return {
		items,
		onPick: (pick) => {
			if (pick === 'rename') deps.rename(session);
			else if (pick === 'close') deps.close(session.id);
		}
	};
}
