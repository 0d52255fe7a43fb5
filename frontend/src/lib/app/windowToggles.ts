// The window's toggles that move the keyboard focus: showing or hiding the sidebar or the
// terminal area, collapsing the editor. Whatever had the keys and is hidden hands them to what
// stays in sight, so that they never fall to the page's body or a terminal nobody sees. A
// terminal coming into sight takes them as soon as the page shows it, unless the person has put
// them somewhere else by then.
import { tick } from 'svelte';
import { markFocus } from '../keys/focusHandOver';
import { shownSessionId, type PageModules } from './pageModules';

export interface ToggleDeps extends Pick<PageModules, 'layout' | 'tabs' | 'sessions' | 'panes' | 'projects'> {
	/** Whether the terminal area is in sight with a session of the active project in it. */
	readonly termShown: boolean;
	openFolderDialog(): Promise<void>;
}

/**
 * Shows or hides the sidebar. Hidden while it had the keyboard (the tree, the context list,
 * its own hide button), the keys go to the open file in the editor, or else to the active
 * session's terminal: they would otherwise fall to the page's body with the sidebar.
 */
export function toggleSidebar(page: ToggleDeps): void {
	const { layout, tabs, panes } = page;
	const inSidebar = () => document.activeElement?.closest('.sidebar') != null;
	const had = inSidebar();
	layout.toggleSidebar();
	if (layout.sidebarVisible || !had) return;
	if (!layout.editorCollapsed && tabs.active) tabs.docs.focus();
	const id = shownSessionId(page);
	if (inSidebar() && page.termShown && id !== null) panes.focus(id);
}

/**
 * Shows or hides the terminal area. Shown, its active session takes the keyboard, as when the
 * editor collapses; hidden while it had the keyboard, the editor takes it, so that keys never
 * go on to a terminal nobody sees.
 */
export function toggleTerminal(page: ToggleDeps): void {
	const { layout, tabs, sessions } = page;
	const inTerminal = document.activeElement?.closest('.term-wrap') != null;
	layout.toggleTerminal();
	const id = shownSessionId(page);
	if (layout.termVisible) {
		if (id !== null) focusWhenShown(page, id);
	} else if (inTerminal) {
		(document.activeElement as HTMLElement).blur();
		tabs.docs.focus();
	}
}

/** Collapses the editor so the terminal fills the column, or expands it again. */
export function toggleEditorCollapsed(page: ToggleDeps): void {
	const { layout, sessions } = page;
	if (layout.editorCollapsed) {
		layout.expandEditor();
		return;
	}
	const project = page.projects.active;
	if (!project) {
		void page.openFolderDialog();
		return;
	}
	layout.collapseEditor();
	if (sessions.sessionsOf(project.id).length === 0) {
		sessions.newTerminal();
		return;
	}
	layout.showTerminal();
	const id = sessions.activeSessionOf(project.id);
	if (id !== null) focusWhenShown(page, id);
}

/** The session's terminal takes the keyboard once the page shows it, if it is still the one shown. */
function focusWhenShown(page: ToggleDeps, id: number): void {
	const handOver = markFocus();
	void tick().then(() => {
		if (shownSessionId(page) === id && page.termShown) page.panes.focus(id, handOver);
	});
}
