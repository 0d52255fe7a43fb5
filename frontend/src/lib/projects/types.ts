// The page's records of open projects and the editor's tabs, and the shapes of a terminal
// session and a context item. Panes get them by property and report changes through the page's
// state modules; each feature keeps its own state of a project by the project's id.
import type { Agent } from '../keys/shortcuts';

export type { Agent };

export interface DirEntry {
	name: string;
	path: string;
	is_dir: boolean;
	/** Set (only) when the name on disk is not UTF-8: `name` and `path` are how it was shown. */
	name_not_utf8?: true;
}

export type SessionStatus = 'idle' | 'working' | 'waiting';

export interface SessionRecord {
	id: number;
	name: string;
	cwd: string;
	startCmd: string | null;
	agent: Agent | null;
	agentSessionId: string | null;
	/** The folder the agent works in when its files name another than `cwd` (it was started in a subfolder). */
	agentCwd?: string;
	status: SessionStatus;
	unseen: boolean;
}

/** An item of a project's context list; its fields belong to the context pane. */
export interface ContextItem {
	path: string;
	name: string;
	addedAt: number;
	kind: 'note' | 'image' | 'table' | 'document';
	private?: boolean;
}

export interface ProjectRecord {
	id: number;
	root: string;
	name: string;
	gitBranch: string | null;
}

export interface TabPreview {
	kind: 'image' | 'pdf' | 'video' | 'audio';
	url: string;
}

export interface TabRecord {
	/** The path, or "untitled:" and a number; with `path` and `name` only the tabs' list (`TabList.move`) changes it. */
	readonly id: string;
	readonly path: string | null;
	readonly name: string;
	/** Whether the tab holds edits not on disk; only the tabs' list (`TabList`) changes it. */
	readonly dirty: boolean;
	/** Whether its file changed under unsaved edits; only the tabs' list changes it. */
	readonly conflict: boolean;
	/**
	 * With `conflict`: the file is no longer at its path (deleted, or moved where the watcher
	 * could not follow it). Only the tabs' list changes it.
	 */
	readonly gone?: boolean;
	/**
	 * An untitled tab holding the draft of a file that no longer opened at a restore: the path
	 * it came from, under which the session keeps the draft until it is saved or closed.
	 */
	readonly origin?: string;
	preview: TabPreview | null;
}

/**
 * What identifies one version of a file's text on disk, as the back end read or wrote it: its
 * size in bytes, its modification time in milliseconds since the epoch and the 64-bit FNV-1a
 * hash of its bytes (16 lower-case hexadecimal digits).
 */
export interface DiskBase {
	size: number;
	mtime: number;
	digest: string;
}

/**
 * A tab as the stored session holds it: its file and the unsaved text, if any; for a tab with
 * edits, the disk text they were based on (`base`, absent in sessions stored before it) and
 * whether it was in conflict with its file.
 */
export interface StoredTab {
	path: string;
	draft: string | null;
	base?: DiskBase;
	conflict?: true;
}

/** A new project record: the project's own fields. Its sessions, tree, context, work page and
 * release state live with the features that own them, by project id. */
export function newProjectRecord(id: number, root: string, name: string): ProjectRecord {
	return {
		id,
		root,
		name,
		gitBranch: null
	};
}
