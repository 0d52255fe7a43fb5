// A small handle on the page for end-to-end tests. It exists only while a WebDriver session
// drives the window (`navigator.webdriver`), never in normal use.
import { openPrompt } from '../dialogs/dialogs.svelte';
import type { AppState } from './appState.svelte';

export interface PageTestHooks {
	/** Opens the name prompt; the confirmed text lands in `lastPrompt`. */
	prompt(title: string, value: string): void;
	lastPrompt: string | null;
	layout(): { sidebarWidth: number; termHeight: number; termVisible: boolean; editorCollapsed: boolean };
	/** Adds a project as the folder dialog would; resolves once it is open. */
	openProject(root: string): Promise<boolean>;
}

declare global {
	interface Window {
		__kivoTest?: PageTestHooks;
	}
}

export function installTestHooks(app: AppState): void {
	if (typeof navigator === 'undefined' || !navigator.webdriver) return;
	const hooks: PageTestHooks = {
		lastPrompt: null,
		prompt(title, value) {
			openPrompt(title, value, (text) => (hooks.lastPrompt = text));
		},
		layout: () => app.layout.values(),
		openProject: async (root) => (await app.projects.openProject(root)) !== null
	};
	window.__kivoTest = hooks;
}
