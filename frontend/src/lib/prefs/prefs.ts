// Preferences kept in the web view's local storage under "kivo:" keys. Every value is read
// leniently: anything that fails its check counts as absent and the default applies, silently.
import { normalizeLang, type Lang } from '../i18n/text';
import { normalizeTheme, type Theme } from '../theme/theme';

export const PREF_KEYS = {
	theme: 'kivo:theme',
	lang: 'kivo:lang',
	termFontSize: 'kivo:termFontSize',
	resumeAgents: 'kivo:resumeAgents',
	sessionView: 'kivo:sessionView',
	convMirror: 'kivo:convMirror',
	editorCollapsed: 'kivo:editorCollapsed',
	projects: 'kivo:projects',
	workspace: 'kivo:workspace',
	tabs: 'kivo:tabs',
	tabSeen: 'kivo:tabSeen',
	projectOrder: 'kivo:projectOrder'
} as const;

export type SessionView = 'terminal' | 'conversation';

export const FONT_SIZE_DEFAULT = 13;
export const FONT_SIZE_MIN = 9;
export const FONT_SIZE_MAX = 22;

export interface PrefStore {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
}

export const parseTheme = (raw: string | null): Theme => normalizeTheme(raw);
export const parseLang = (raw: string | null): Lang => normalizeLang(raw);

/** A decimal number from 9 to 22 inclusive, else 13. */
export function parseFontSize(raw: string | null): number {
	if (raw === null || !/^\s*\d+(\.\d+)?\s*$/.test(raw)) return FONT_SIZE_DEFAULT;
	const n = Number(raw);
	return n >= FONT_SIZE_MIN && n <= FONT_SIZE_MAX ? n : FONT_SIZE_DEFAULT;
}

/** On unless exactly "0". */
export const parseResumeAgents = (raw: string | null): boolean => raw !== '0';
/** "conversation" only when exactly that. */
export const parseSessionView = (raw: string | null): SessionView => (raw === 'conversation' ? 'conversation' : 'terminal');
/** On only when exactly "1". */
export const parseConvMirror = (raw: string | null): boolean => raw === '1';
/** The stored choice ("1" collapsed, anything else expanded), or null when none was stored. */
export const parseEditorCollapsed = (raw: string | null): boolean | null => (raw === null ? null : raw === '1');

export const encodeFlag = (on: boolean): string => (on ? '1' : '0');

export interface StoredProjects {
	roots: string[];
	active: string | null;
}

const isAbsolute = (p: unknown): p is string => typeof p === 'string' && p.startsWith('/');

/** The legacy project list; unreadable JSON or a missing `roots` list is no projects. */
export function parseProjects(raw: string | null): StoredProjects {
	const none: StoredProjects = { roots: [], active: null };
	const value = parseJson(raw);
	if (!isRecord(value) || !Array.isArray(value.roots)) return none;
	const roots = value.roots.filter(isAbsolute);
	return { roots, active: isAbsolute(value.active) ? value.active : null };
}

/** The legacy single workspace folder: one absolute path, else none. */
export function parseWorkspace(raw: string | null): string | null {
	return raw !== null && isAbsolute(raw.trim()) ? raw.trim() : null;
}

/** Stored text as JSON; text that is not JSON counts as nothing stored, so the default holds. */
export function parseJson(raw: string | null): unknown {
	if (raw === null) return undefined;
	try {
		return JSON.parse(raw);
	} catch {
		return undefined;
	}
}

export function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads a key; a storage that refuses access counts as holding nothing. */
export function readRaw(store: PrefStore | null, key: string): string | null {
	try {
		return store ? store.getItem(key) : null;
	} catch {
		return null;
	}
}

/** Writes a key; a full or refused storage loses the value for this run and nothing else. */
export function writeRaw(store: PrefStore | null, key: string, value: string): void {
	try {
		store?.setItem(key, value);
	} catch {
		// nothing to tell the user: the preference simply is not remembered
	}
}

export interface StartPrefs {
	theme: Theme;
	lang: Lang;
	fontSize: number;
	resumeAgents: boolean;
	sessionView: SessionView;
	convMirror: boolean;
	editorCollapsed: boolean | null;
}

/** Everything the page reads at start, in one pass. */
export function readStartPrefs(store: PrefStore | null): StartPrefs {
	const raw = (key: string) => readRaw(store, key);
	return {
		theme: parseTheme(raw(PREF_KEYS.theme)),
		lang: parseLang(raw(PREF_KEYS.lang)),
		fontSize: parseFontSize(raw(PREF_KEYS.termFontSize)),
		resumeAgents: parseResumeAgents(raw(PREF_KEYS.resumeAgents)),
		sessionView: parseSessionView(raw(PREF_KEYS.sessionView)),
		convMirror: parseConvMirror(raw(PREF_KEYS.convMirror)),
		editorCollapsed: parseEditorCollapsed(raw(PREF_KEYS.editorCollapsed))
	};
}

/** The page's local storage, or null where the page has none (tests, a refusing browser). */
export function browserStore(): PrefStore | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}
