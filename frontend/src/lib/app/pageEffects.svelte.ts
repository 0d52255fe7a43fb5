// The page's effects, which carry the preferences and the layout to where they show (the theme
// and language to the document, the panes and the native menu, the font size to the terminals)
// and keep the page consistent (the editor never collapsed without a terminal, a note's focus
// gone with its tab, a save asked for after each change), and the system's reduced-motion
// setting, which the page follows while it runs.
import { setLang } from '../i18n/i18n.svelte';
import { invokeIgnored } from '../ipc/invoke';
import { applyTheme } from '../theme/theme';
import type { PageModules } from './pageModules';

type EffectModules = Pick<PageModules, 'prefs' | 'sessions' | 'panes' | 'tabs' | 'projects' | 'layout' | 'sessionStore' | 'work'>;

/** Where the theme attribute goes. */
export type ThemeRoot = { setAttribute(name: string, value: string): void };

/** Installs the effects; called while the page's component is created (or inside an effect root). */
export function installPageEffects(m: EffectModules, themeRoot: ThemeRoot | null, isRestoring: () => boolean): void {
	$effect(() => {
		const theme = m.prefs.theme;
		if (themeRoot) applyTheme(themeRoot, theme);
		m.panes.forEach((pane) => pane.setTheme(theme));
		invokeIgnored('sync_theme_menu', { theme });
	});
	$effect(() => {
		const lang = m.prefs.lang;
		setLang(lang);
		if (typeof document !== 'undefined') document.documentElement.lang = lang;
		invokeIgnored('sync_lang_menu', { lang });
	});
	$effect(() => m.prefs.writeBack());
	$effect(() => {
		const size = m.prefs.fontSize;
		m.panes.forEach((pane) => pane.setFontSize(size));
	});
	$effect(() => {
		// Read every input, then ask for a save 4 s later.
		void [
			m.tabs.list.length,
			m.tabs.list.map((t) => t.dirty).join(),
			m.projects.list.map((p) => m.sessions.sessionsOf(p.id).length).join(),
			m.tabs.activeId,
			m.projects.activeId,
			m.layout.termHeight,
			m.layout.sidebarWidth
		];
		m.sessionStore.scheduleSessionSave();
	});
	$effect(() => {
		// Not while start-up runs: it settles the value from the session and the preference.
		const collapsed = m.layout.editorCollapsed;
		if (m.sessionStore.savingEnabled && !isRestoring()) m.prefs.storeEditorCollapsed(collapsed);
	});
	$effect(() => {
		// The editor cannot stay collapsed without a terminal below it.
		if (!m.layout.termVisible && m.layout.editorCollapsed) m.layout.expandEditor();
	});
	$effect(() => {
		const session = m.sessions.active;
		if (m.layout.termVisible && session?.unseen) m.sessions.markSeen(session.id);
	});
	$effect(() => {
		if (!m.tabs.activeIsContextNote && (m.layout.noteFocus || m.layout.noteFold)) {
			m.layout.endNoteFocus();
		}
	});
	$effect(() => {
		void [m.projects.activeId, m.layout.sidebarWidth, m.work.count];
		m.work.realign();
	});
}

/** Hands `set` the system's reduced-motion setting now and at each change; the returned function stops. */
export function followReducedMotion(set: (reduced: boolean) => void): () => void {
	const query = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
	if (!query) return () => {};
	set(query.matches);
	const onChange = (e: MediaQueryListEvent) => set(e.matches);
	query.addEventListener('change', onChange);
	return () => query.removeEventListener('change', onChange);
}
