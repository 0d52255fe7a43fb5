// The page's one handler for application shortcuts: the key module decides what a press means,
// this runs it.
import { decideShortcut, keyPlace, type Shortcut } from '../keys/shortcuts';
import type { AppState } from './appState.svelte';

export function runShortcut(app: AppState, shortcut: Shortcut, leaveNoteFocus: () => void): void {
	switch (shortcut.action) {
		case 'runAgent':
			return app.sessions.runAgent(shortcut.agent);
		case 'cycleTab':
			return app.tabs.cycleTab(shortcut.backward ? -1 : 1);
		case 'leaveNoteFocus':
			return leaveNoteFocus();
		case 'activateTab':
			return app.tabs.activateTabAt(shortcut.position);
		case 'activateLastTab':
			return app.tabs.activateLastTab();
		case 'openFolder':
			return void app.openFolderDialog();
		case 'save':
			return void app.tabs.saving.saveActive();
		case 'openPalette':
			return void app.palette.show(shortcut.commandsOnly ? '>' : '');
		case 'closeTab':
			if (app.tabs.activeId !== null) void app.tabs.closing.close(app.tabs.activeId);
			return;
		case 'toggleSidebar':
			return app.toggleSidebar();
		case 'toggleTerminal':
			return app.toggleTerminal();
		case 'newUntitled':
			app.tabs.newUntitled();
			return;
		case 'toggleEditor':
			return app.toggleEditorCollapsed();
	}
}

/** Key presses on the whole window; a press that means a shortcut loses its default action. */
export function onGlobalKeydown(app: AppState, e: KeyboardEvent, leaveNoteFocus: () => void): void {
	const shortcut = decideShortcut(e, {
		place: keyPlace(e.target),
		noteFocus: app.layout.noteFocus,
		paletteOpen: app.palette.open
	});
	if (!shortcut) return;
	e.preventDefault();
	runShortcut(app, shortcut, leaveNoteFocus);
}
