// The page's preferences as reactive state: read once from storage when created, and each one
// written back whenever it changes.
import type { Lang } from '../i18n/text';
import { normalizeLang } from '../i18n/text';
import { normalizeTheme, type Theme } from '../theme/theme';
import {
	FONT_SIZE_DEFAULT,
	FONT_SIZE_MAX,
	FONT_SIZE_MIN,
	PREF_KEYS,
	browserStore,
	encodeFlag,
	readStartPrefs,
	writeRaw,
	type PrefStore,
	type SessionView
} from './prefs';

export class Preferences {
	#store: PrefStore | null;
	#theme = $state<Theme>('glass');
	#lang = $state<Lang>('en');
	#fontSize = $state(FONT_SIZE_DEFAULT);
	#resumeAgents = $state(true);
	#sessionView = $state<SessionView>('terminal');
	#convMirror = $state(false);
	/** The stored "kivo:editorCollapsed" as read at start; start-up decides what it means. */
	readonly storedEditorCollapsed: boolean | null;

	constructor(store: PrefStore | null = browserStore()) {
		this.#store = store;
		const start = readStartPrefs(store);
		this.#theme = start.theme;
		this.#lang = start.lang;
		this.#fontSize = start.fontSize;
		this.#resumeAgents = start.resumeAgents;
		this.#sessionView = start.sessionView;
		this.#convMirror = start.convMirror;
		this.storedEditorCollapsed = start.editorCollapsed;
	}

	get theme(): Theme {
		return this.#theme;
	}
	set theme(value: Theme) {
		this.#theme = normalizeTheme(value);
		writeRaw(this.#store, PREF_KEYS.theme, this.#theme);
	}

	get lang(): Lang {
		return this.#lang;
	}
	set lang(value: Lang) {
		this.#lang = normalizeLang(value);
		writeRaw(this.#store, PREF_KEYS.lang, this.#lang);
	}

	get fontSize(): number {
		return this.#fontSize;
	}
	/** Held within 9 to 22; a value that is no number leaves the size as it is. */
	set fontSize(value: number) {
		if (!Number.isFinite(value)) return;
		this.#fontSize = Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, value));
		writeRaw(this.#store, PREF_KEYS.termFontSize, String(this.#fontSize));
	}

	get resumeAgents(): boolean {
		return this.#resumeAgents;
	}
	set resumeAgents(on: boolean) {
		this.#resumeAgents = on;
		writeRaw(this.#store, PREF_KEYS.resumeAgents, encodeFlag(on));
	}

	get sessionView(): SessionView {
		return this.#sessionView;
	}
	set sessionView(view: SessionView) {
		this.#sessionView = view === 'conversation' ? 'conversation' : 'terminal';
		writeRaw(this.#store, PREF_KEYS.sessionView, this.#sessionView);
	}

	get convMirror(): boolean {
		return this.#convMirror;
	}
	set convMirror(on: boolean) {
		this.#convMirror = on;
		writeRaw(this.#store, PREF_KEYS.convMirror, encodeFlag(on));
	}

	/**
	 * Writes every preference in its stored form. The page's effect calls it at mount and on each
	 * change, so a value read at start is written back unchanged (and a bad one as its default).
	 */
	writeBack(): void {
		writeRaw(this.#store, PREF_KEYS.theme, this.#theme);
		writeRaw(this.#store, PREF_KEYS.lang, this.#lang);
		writeRaw(this.#store, PREF_KEYS.termFontSize, String(this.#fontSize));
		writeRaw(this.#store, PREF_KEYS.resumeAgents, encodeFlag(this.#resumeAgents));
		writeRaw(this.#store, PREF_KEYS.sessionView, this.#sessionView);
		writeRaw(this.#store, PREF_KEYS.convMirror, encodeFlag(this.#convMirror));
	}

	/** Stores the editor's collapsed state; the page calls it only while session saving is on. */
	storeEditorCollapsed(collapsed: boolean): void {
		writeRaw(this.#store, PREF_KEYS.editorCollapsed, encodeFlag(collapsed));
	}
}
