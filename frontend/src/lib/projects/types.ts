// The page's records of open projects, their terminal sessions and the editor's tabs. Panes get
// them by property and report changes through the page's state modules.
import type { Agent } from '../keys/shortcuts';

export type { Agent };

export interface DirEntry {
	name: string;
	path: string;
	is_dir: boolean;
}

export type SessionStatus = 'idle' | 'working' | 'waiting';

export interface SessionRecord {
	id: number;
	name: string;
	cwd: string;
	startCmd: string | null;
	agent: Agent | null;
	agentSessionId: string | null;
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
	entries: DirEntry[];
	gitBranch: string | null;
	sessions: SessionRecord[];
	activeSession: number | null;
	contextItems: ContextItem[];
}

export interface TabPreview {
	kind: 'image' | 'pdf' | 'video' | 'audio';
	url: string;
}

export interface TabRecord {
	id: string;
	path: string | null;
	name: string;
	dirty: boolean;
	conflict: boolean;
	preview: TabPreview | null;
}

/** A tab as the stored session holds it: its file and the unsaved text, if any. */
export interface StoredTab {
	path: string;
	draft: string | null;
}

/** A new project record with no sessions and no context items yet. */
export function newProjectRecord(id: number, root: string, name: string, entries: DirEntry[]): ProjectRecord {
	return {
		id,
		root,
		name,
		entries,
		gitBranch: null,
		sessions: [],
		activeSession: null,
		contextItems: []
	};
}
