// The stored session as the page writes and reads it: the payload built from the page's records,
// and the strict check of what the back end hands back. Pure; the session store calls these.
import { storableLayout, STORED_SIDEBAR, STORED_TERM, type LayoutValues, type StoredLayout } from '../layout/limits';
import { isRecord } from '../prefs/prefs';
import { isDiskBase } from '../editor/diskTexts';
import type { Agent, DiskBase, SessionRecord, StoredTab, TabRecord } from '../projects/types';
import { utf8Length } from '../text/utf8';

export const MAX_PROJECTS = 32;
export const MAX_TABS = 40;
export const MAX_SESSIONS = 64;
export const MAX_PATH_BYTES = 4096;
export const MAX_DRAFT_BYTES = 12_582_912;
export const MAX_NAME_BYTES = 256;
export const MAX_HISTORY_BYTES = 240_000;
/** The whole stored text, as the store reads it back. */
export const MAX_PAYLOAD_BYTES = 33_554_432;
/**
 * What a save's payload may take: the limit less room for what the store's own text of it adds
 * (it writes numbers and empty fields its own way, a few bytes each).
 */
export const PAYLOAD_BUDGET = MAX_PAYLOAD_BYTES - 64 * 1024;

export interface StoredSession {
	projectRoot: string;
	name: string;
	cwd: string | null;
	agent: Agent | null;
	agentSessionId: string | null;
	history: string;
	active: boolean;
}

export type { StoredLayout, StoredTab };

export interface SessionPayload {
	version: 1;
	savedAt: number;
	projects: string[];
	activeProject: string | null;
	tabs: StoredTab[];
	activeTab: string | null;
	sessions: StoredSession[];
	layout: StoredLayout;
}

const encoder = new TextEncoder();

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
export const isAgentSessionId = (id: unknown): id is string => typeof id === 'string' && UUID.test(id);
export const isAgentName = (name: unknown): name is Agent => name === 'claude' || name === 'codex' || name === 'grok';

/** Lone surrogates become U+FFFD, so the text encodes as the UTF-8 it shows. */
export function wellFormed(text: string): string {
	// Most text is: checking costs no copy.
	if ((text as { isWellFormed?: () => boolean }).isWellFormed?.()) return text;
	const own = (text as { toWellFormed?: () => string }).toWellFormed;
	if (own) return own.call(text);
	return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

/** The last 240,000 bytes of a terminal history, starting at a whole character. */
export function cutHistory(history: string, limit = MAX_HISTORY_BYTES): string {
	if (history.length <= limit / 3 || utf8Length(history) <= limit) return history;
	const bytes = encoder.encode(history);
	// A cut inside a character decodes as U+FFFD, which may itself push the text over the limit.
	let text = new TextDecoder('utf-8', { fatal: false }).decode(bytes.subarray(bytes.length - limit));
	let size = utf8Length(text);
	while (size > limit) {
		const first = String.fromCodePoint(text.codePointAt(0)!);
		text = text.slice(first.length);
		size -= utf8Length(first);
	}
	return text;
}

/** A name of at most 256 bytes of UTF-8, cut at a character boundary. */
function storableName(name: string): string {
	let out = wellFormed(name);
	while (utf8Length(out) > MAX_NAME_BYTES) out = Array.from(out).slice(0, -1).join('');
	return out;
}

/** An open project as a save stores it: its root, its terminal sessions and the one it shows. */
export interface PayloadProject {
	id: number;
	root: string;
	sessions: readonly SessionRecord[];
	activeSession: number | null;
}

export interface PayloadSource {
	now: number;
	projects: readonly PayloadProject[];
	activeProjectId: number | null;
	tabs: readonly TabRecord[];
	activeTabId: string | null;
	/** The editor's text of a dirty tab, or null when the editor has none. */
	draftOf: (tab: TabRecord) => string | null;
	/** The fingerprint of the disk text a tab's edits are made over, when known. */
	baseOf?: (tab: TabRecord) => DiskBase | null;
	historyOf: (sessionId: number) => string;
	/** How a history is made storable; the session store remembers it between saves. */
	storableHistory?: (history: string) => string;
	/** `storableDraft` or a memo of it. */
	storableDraft?: (text: string) => string | null;
	layout: LayoutValues;
}

/**
 * A tab with edits keeps what they were made over (also while its draft stays in the store and
 * is not sent): the file's fingerprint, and whether it is in conflict with the file. A draft left
 * out for its size keeps neither: the tab comes back as its file.
 */
function withBase(stored: StoredTab, tab: TabRecord, baseOf: PayloadSource['baseOf']): StoredTab {
	if (!tab.dirty) return stored;
	// Its file is gone: it comes back in conflict if the file is back by then, with no base.
	if (tab.gone) {
		stored.conflict = true;
		return stored;
	}
	const base = baseOf?.(tab) ?? null;
	if (base) stored.base = { size: base.size, mtime: base.mtime, digest: base.digest };
	if (tab.conflict) stored.conflict = true;
	return stored;
}

/**
 * The path a tab is stored under: its own, or for an untitled tab that holds the draft of a file
 * that no longer opened, the path it came from; null for a tab that is not stored (a preview, a
 * new untitled tab).
 */
export function storedPath(tab: TabRecord): string | null {
	return tab.preview !== null ? null : (tab.path ?? tab.origin ?? null);
}

/**
 * The tabs a save stores, in tab order: every dirty one first, then the others while there is
 * room, up to the format's 40; `left` the dirty ones that still did not fit.
 */
export function tabsToStore(tabs: readonly TabRecord[]): { kept: TabRecord[]; left: TabRecord[] } {
	const storable = tabs.filter((t) => storedPath(t) !== null);
	const dirty = storable.filter((t) => t.dirty);
	const keptDirty = new Set(dirty.slice(0, MAX_TABS));
	let room = MAX_TABS - keptDirty.size;
	const kept = storable.filter((t) => keptDirty.has(t) || (!t.dirty && room-- > 0));
	return { kept, left: dirty.slice(MAX_TABS) };
}

/** A draft a save would store: its tab's index among the payload's tabs, and what its JSON text takes. */
export interface SizedDraft {
	index: number;
	bytes: number;
}

/**
 * The drafts left out so that the stored text stays within the budget: `fixed` is what the
 * payload takes with every draft null. The drafts go in in their order while they fit; one that
 * does not is left out and the next one is tried.
 */
export function draftsOverBudget(fixed: number, drafts: readonly SizedDraft[], budget = PAYLOAD_BUDGET): Set<number> {
	const out = new Set<number>();
	let total = fixed;
	for (const { index, bytes } of drafts) {
		// In place of the "null" it was counted as.
		const adds = bytes - 4;
		if (total + adds <= budget) total += adds;
		else out.add(index);
	}
	return out;
}

/**
 * What `payload` takes as JSON text with every draft null and every history counted by
 * `historyBytes` (its JSON text's size, quotes included), in place of the history it holds.
 */
export function payloadBytesWithoutDrafts(payload: SessionPayload, historyBytes: (index: number) => number): number {
	const bare = {
		...payload,
		tabs: payload.tabs.map((t) => ({ ...t, draft: null })),
		sessions: payload.sessions.map((s) => ({ ...s, history: '' }))
	};
	return payload.sessions.reduce((n, _, i) => n + historyBytes(i) - 2, utf8Length(JSON.stringify(bare)));
}

/** A draft as stored: well-formed; null when it is over the draft limit. */
export function storableDraft(text: string): string | null {
	const draft = wellFormed(text);
	return utf8Length(draft) > MAX_DRAFT_BYTES ? null : draft;
}

/** A history as stored: well-formed and within its limit. */
export const storableHistory = (history: string): string => cutHistory(wellFormed(history));

/** A dirty tab whose draft a save left out. */
export interface UnkeptDraft {
	id: string;
	/** The path it is stored under (`storedPath`). */
	path: string;
	name: string;
}

/** A dirty tab whose draft is over the draft limit. */
export type OversizedDraft = UnkeptDraft;

export interface BuiltPayload {
	payload: SessionPayload;
	/** Dirty tabs whose draft is over the limit and was left out. */
	oversizedDrafts: OversizedDraft[];
	/** Dirty tabs past the 40 the format holds: not stored at all. */
	leftOut: UnkeptDraft[];
	/** The page's id of each stored tab, in stored order. */
	tabIds: string[];
	/** The page's id of each stored terminal, in stored order. */
	sessionIds: number[];
}

/**
 * The session payload of the page's records. It never holds what the back end refuses: sizes in
 * their stored ranges, well-formed text, names within their limit; a draft over the limit is left
 * out (its tab is still stored) and named in `oversizedDrafts`; of the tabs, the dirty ones are
 * stored first, and those past the 40 the format holds are named in `leftOut`.
 */
export function buildSessionPayload(src: PayloadSource): BuiltPayload {
	const projects = src.projects.slice(0, MAX_PROJECTS);
	const active = projects.find((p) => p.id === src.activeProjectId) ?? null;
	const oversizedDrafts: OversizedDraft[] = [];
	const unkept = (tab: TabRecord): UnkeptDraft => ({ id: tab.id, path: storedPath(tab)!, name: tab.name });
	const { kept: savedTabs, left } = tabsToStore(src.tabs);
	const tabs: StoredTab[] = savedTabs.map((tab) => {
		const path = storedPath(tab)!;
		const text = tab.dirty ? src.draftOf(tab) : null;
		const draft = text === null ? null : (src.storableDraft ?? storableDraft)(text);
		if (text !== null && draft === null) {
			oversizedDrafts.push(unkept(tab));
			return { path, draft };
		}
		return withBase({ path, draft }, tab, src.baseOf);
	});
	const activeTab = savedTabs.find((t) => t.id === src.activeTabId && t.path !== null)?.path ?? null;
	const storable = src.storableHistory ?? storableHistory;
	const stored = projects.flatMap((project) => project.sessions.map((s) => ({ project, s }))).slice(0, MAX_SESSIONS);
	const sessions: StoredSession[] = stored.map(({ project, s }) => {
		const agentSessionId = s.agent && isAgentSessionId(s.agentSessionId) ? s.agentSessionId : null;
		return {
			projectRoot: project.root,
			name: storableName(s.name),
			// An agent keeps its conversation under the folder it works in (started in a
			// subfolder, it is not the terminal's): the resume after a restart must run there.
			cwd: agentSessionId && s.agentCwd ? s.agentCwd : s.cwd,
			agent: s.agent,
			agentSessionId,
			history: storable(src.historyOf(s.id)),
			active: project.activeSession === s.id
		};
	});
	return {
		payload: {
			version: 1,
			savedAt: src.now,
			projects: projects.map((p) => p.root),
			activeProject: active?.root ?? null,
			tabs,
			activeTab,
			sessions,
			layout: storableLayout(src.layout)
		},
		oversizedDrafts,
		leftOut: left.map(unkept),
		tabIds: savedTabs.map((t) => t.id),
		sessionIds: stored.map(({ s }) => s.id)
	};
}

const isStoredPath = (v: unknown): v is string => typeof v === 'string' && v.startsWith('/') && utf8Length(v) <= MAX_PATH_BYTES;
const inRange = (v: unknown, r: { min: number; max: number }) => typeof v === 'number' && Number.isFinite(v) && v >= r.min && v <= r.max;
const nullOr = <T>(v: unknown, check: (x: unknown) => x is T): v is T | null => v === null || check(v);

/** The stored session if `text` passes every rule, normalised; null at the first rule it breaks. */
export function validateSessionPayload(text: string): SessionPayload | null {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (!isRecord(value) || value.version !== 1) return null;
	const { savedAt, projects, tabs, sessions, layout, activeProject, activeTab } = value;
	if (typeof savedAt !== 'number' || !Number.isFinite(savedAt)) return null;
	if (!Array.isArray(projects) || projects.length > MAX_PROJECTS || !projects.every(isStoredPath)) return null;
	if (!Array.isArray(tabs) || tabs.length > MAX_TABS) return null;
	if (!Array.isArray(sessions) || sessions.length > MAX_SESSIONS || !isRecord(layout)) return null;
	if (!nullOr(activeProject, isStoredPath) || (activeProject !== null && !projects.includes(activeProject))) return null;
	if (!nullOr(activeTab, isStoredPath)) return null;

	const { sidebarWidth, termHeight, termVisible, editorCollapsed } = layout;
	if (sidebarWidth !== undefined && !inRange(sidebarWidth, STORED_SIDEBAR)) return null;
	if (termHeight !== undefined && !inRange(termHeight, STORED_TERM)) return null;
	if (termVisible !== undefined && typeof termVisible !== 'boolean') return null;
	if (editorCollapsed !== undefined && typeof editorCollapsed !== 'boolean') return null;

	const storedTabs: StoredTab[] = [];
	for (const tab of tabs) {
		if (!isRecord(tab) || !isStoredPath(tab.path)) return null;
		const { draft, base, conflict } = tab;
		if (!(draft === null || (typeof draft === 'string' && utf8Length(draft) <= MAX_DRAFT_BYTES))) return null;
		// Both may be missing (a session stored before drafts kept their base); null is no base.
		if (base !== undefined && base !== null && !isDiskBase(base)) return null;
		if (conflict !== undefined && typeof conflict !== 'boolean') return null;
		const stored: StoredTab = { path: tab.path, draft };
		if (base) stored.base = { size: base.size, mtime: base.mtime, digest: base.digest };
		if (conflict) stored.conflict = true;
		storedTabs.push(stored);
	}
	if (activeTab !== null && !storedTabs.some((t) => t.path === activeTab)) return null;

	const storedSessions: StoredSession[] = [];
	for (const s of sessions) {
		if (!isRecord(s)) return null;
		const agent = s.agent ?? null;
		if (agent !== null && !isAgentName(agent)) return null;
		if (!isStoredPath(s.projectRoot) || !projects.includes(s.projectRoot)) return null;
		if (typeof s.name !== 'string' || s.name === '' || utf8Length(s.name) > MAX_NAME_BYTES) return null;
		if (!('cwd' in s) || !nullOr(s.cwd, isStoredPath)) return null;
		if (!('agentSessionId' in s) || !nullOr(s.agentSessionId, isAgentSessionId)) return null;
		if (s.agentSessionId !== null && agent === null) return null;
		if (s.active !== undefined && typeof s.active !== 'boolean') return null;
		if (typeof s.history !== 'string' || utf8Length(s.history) > MAX_HISTORY_BYTES) return null;
		storedSessions.push({
			projectRoot: s.projectRoot,
			name: s.name,
			cwd: s.cwd,
			agent,
			agentSessionId: s.agentSessionId,
			history: s.history,
			active: s.active === true
		});
	}
	const storedLayout: StoredLayout = {};
	if (sidebarWidth !== undefined) storedLayout.sidebarWidth = sidebarWidth as number;
	if (termHeight !== undefined) storedLayout.termHeight = termHeight as number;
	if (termVisible !== undefined) storedLayout.termVisible = termVisible;
	if (editorCollapsed !== undefined) storedLayout.editorCollapsed = editorCollapsed;
	return {
		version: 1,
		savedAt,
		projects: [...projects],
		activeProject,
		tabs: storedTabs,
		activeTab,
		sessions: storedSessions,
		layout: storedLayout
	};
}
