// What a pick in the palette does: a file opens in a tab, a command runs its action.
import type { PaletteCommandId } from '../palette/commands';
import type { PaletteItem } from '../palette/results';
import type { AppState } from './appState.svelte';

export function runPaletteCommand(app: AppState, kind: PaletteItem['kind'], id: string): void {
	app.palette.close();
	if (kind === 'file') {
		void app.tabs.openFile(id);
		return;
	}
	switch (id as PaletteCommandId) {
		case 'open-folder':
			return void app.openFolderDialog();
		case 'open-file':
			return void app.tabs.openFileDialog();
		case 'save':
			return void app.tabs.saving.saveActive();
		case 'new-file':
			app.tabs.newUntitled();
			return;
		case 'new-note':
			return void app.notes.newNote();
		case 'close-tab':
			if (app.tabs.activeId !== null) void app.tabs.closing.close(app.tabs.activeId);
			return;
		case 'quick-search':
			return void app.palette.show('');
		case 'new-terminal':
			app.sessions.newTerminal();
			return;
		case 'toggle-sidebar':
			return app.toggleSidebar();
		case 'toggle-terminal':
			return app.toggleTerminal();
		case 'toggle-editor':
			return app.toggleEditorCollapsed();
		case 'run-grok':
			return app.sessions.runAgent('grok');
		case 'run-claude':
			return app.sessions.runAgent('claude');
		case 'run-codex':
			return app.sessions.runAgent('codex');
		case 'toggle-wrap':
			app.tabs.docs.toggleWrap();
			return;
		case 'theme-glass':
			app.prefs.theme = 'glass';
			return;
		case 'theme-zenith':
			app.prefs.theme = 'zenith';
			return;
	}
}
