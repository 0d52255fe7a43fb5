// What can still be restored from a stored session that fails the strict check (damaged by hand,
// written by a newer version, over a limit): every entry that passes on its own, within the
// limits. The page restores it but saves nothing over the stored files for the rest of the run.
import { isDiskBase } from '../editor/diskTexts';
import { STORED_SIDEBAR, STORED_TERM } from '../layout/limits';
import { isRecord } from '../prefs/prefs';
import {
	MAX_DRAFT_BYTES,
	MAX_NAME_BYTES,
	MAX_PATH_BYTES,
	MAX_PROJECTS,
	MAX_SESSIONS,
	MAX_TABS,
	cutHistory,
	isAgentName,
	isAgentSessionId,
	type SessionPayload,
	type StoredLayout,
	type StoredSession,
	type StoredTab
} from './payload';

const encoder = new TextEncoder();
const bytes = (text: string) => encoder.encode(text).length;
const isStoredPath = (v: unknown): v is string => typeof v === 'string' && v.startsWith('/') && bytes(v) <= MAX_PATH_BYTES;
const inRange = (v: unknown, r: { min: number; max: number }): v is number =>
	typeof v === 'number' && Number.isFinite(v) && v >= r.min && v <= r.max;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The restorable part of a stored text, or null when it is not a JSON object at all. */
export function salvageSessionPayload(text: string): SessionPayload | null {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (!isRecord(value)) return null;
	const savedAt = typeof value.savedAt === 'number' && Number.isFinite(value.savedAt) ? value.savedAt : 0;
	const projects = [...new Set(list(value.projects).filter(isStoredPath))].slice(0, MAX_PROJECTS);
	const activeProject = isStoredPath(value.activeProject) && projects.includes(value.activeProject) ? value.activeProject : null;

	const tabs: StoredTab[] = [];
	for (const tab of list(value.tabs)) {
		if (tabs.length === MAX_TABS) break;
		if (!isRecord(tab) || !isStoredPath(tab.path) || tabs.some((t) => t.path === tab.path)) continue;
		const draft = typeof tab.draft === 'string' && bytes(tab.draft) <= MAX_DRAFT_BYTES ? tab.draft : null;
		const kept: StoredTab = { path: tab.path, draft };
		// A draft keeps what it was made over; without a base that passes it comes back as before.
		if (draft !== null && isDiskBase(tab.base)) kept.base = { size: tab.base.size, mtime: tab.base.mtime, digest: tab.base.digest };
		if (draft !== null && tab.conflict === true) kept.conflict = true;
		tabs.push(kept);
	}
	const activeTab = tabs.find((t) => t.path === value.activeTab)?.path ?? null;

	const sessions: StoredSession[] = [];
	for (const s of list(value.sessions)) {
		if (sessions.length === MAX_SESSIONS) break;
		if (!isRecord(s) || !isStoredPath(s.projectRoot) || !projects.includes(s.projectRoot)) continue;
		const agent = isAgentName(s.agent) ? s.agent : null;
		const name = typeof s.name === 'string' && s.name !== '' && bytes(s.name) <= MAX_NAME_BYTES ? s.name : 'shell';
		sessions.push({
			projectRoot: s.projectRoot,
			name,
			cwd: isStoredPath(s.cwd) ? s.cwd : null,
			agent,
			agentSessionId: agent && isAgentSessionId(s.agentSessionId) ? s.agentSessionId : null,
			history: typeof s.history === 'string' ? cutHistory(s.history) : '',
			active: s.active === true
		});
	}

	const stored = isRecord(value.layout) ? value.layout : {};
	const layout: StoredLayout = {};
	if (inRange(stored.sidebarWidth, STORED_SIDEBAR)) layout.sidebarWidth = stored.sidebarWidth;
	if (inRange(stored.termHeight, STORED_TERM)) layout.termHeight = stored.termHeight;
	if (typeof stored.termVisible === 'boolean') layout.termVisible = stored.termVisible;
	if (typeof stored.editorCollapsed === 'boolean') layout.editorCollapsed = stored.editorCollapsed;
	return { version: 1, savedAt, projects, activeProject, tabs, activeTab, sessions, layout };
}
