// The file tree's pure rules: which rows show, which folders reload, which open for a reveal,
// how keys move the selection, and how names and icons read.
import type { DirEntry } from '../projects/types';

/** A folder's listing as the tree holds it: its entries, or the error it failed with. */
export type Listing = { entries: DirEntry[] } | { error: string };

export interface TreeRow {
	entry: DirEntry;
	depth: number;
	/** For a folder whose listing failed: the error, shown in place below it. */
	error?: string;
}

/** Rows made before, by entry: a row that shows again is the same object, so the page's keyed rows leave it alone. */
export type RowCache = WeakMap<DirEntry, TreeRow>;

/**
 * The rows on screen in order: each top entry, and below every open folder whose listing has
 * arrived its children, one level deeper. With `made`, an entry shown at the same depth as
 * before answers its earlier row.
 */
export function flattenRows(
	top: readonly DirEntry[],
	open: ReadonlySet<string>,
	listings: ReadonlyMap<string, Listing>,
	depth = 1,
	made: RowCache | null = null
): TreeRow[] {
	const rows: TreeRow[] = [];
	const rowOf = (entry: DirEntry, level: number): TreeRow => {
		const old = made?.get(entry);
		if (old && old.depth === level) return old;
		const row = { entry, depth: level };
		made?.set(entry, row);
		return row;
	};
	const walk = (entries: readonly DirEntry[], level: number) => {
		for (const entry of entries) {
			rows.push(rowOf(entry, level));
			if (!entry.is_dir || !open.has(entry.path)) continue;
			const listing = listings.get(entry.path);
			if (!listing) continue;
			if ('error' in listing) rows.push({ entry, depth: level + 1, error: listing.error });
			else walk(listing.entries, level + 1);
		}
	};
	walk(top, depth);
	return rows;
}

/** Whether a new listing says the same as the one held (entries in the same order). */
export function sameListing(held: Listing | undefined, next: Listing): boolean {
	if (!held) return false;
	if ('error' in held || 'error' in next) return 'error' in held && 'error' in next && held.error === next.error;
	const a = held.entries;
	const b = next.entries;
	return a.length === b.length && a.every((e, i) => e.name === b[i].name && e.path === b[i].path && e.is_dir === b[i].is_dir);
}

/**
 * Whether an open folder lists itself again when the tree's version rises: when it was never
 * listed, when every folder may have changed (`dirty` none), or when its own path is in `dirty`.
 */
export function needsReload(path: string, loaded: boolean, dirty: ReadonlySet<string> | null): boolean {
	return !loaded || dirty === null || dirty.has(path);
}

/** The folders to open so that `target` shows: its ancestors inside `root`, outermost first. */
export function revealFolders(root: string, target: string): string[] {
	const base = root.endsWith('/') ? root : root + '/';
	if (!target.startsWith(base)) return [];
	const parts = target.slice(base.length).split('/');
	const folders: string[] = [];
	let path = base.slice(0, -1);
	for (const part of parts.slice(0, -1)) {
		path += '/' + part;
		folders.push(path);
	}
	return folders;
}

/** The folder a new entry goes into: a folder's own path, a file's parent. */
export function folderOf(entry: DirEntry): string {
	return entry.is_dir ? entry.path : parentOf(entry.path);
}

/** The name a duplicate is first offered: " copy" before the extension (report copy.pdf, .env copy). */
export function duplicateName(name: string): string {
	const dot = name.lastIndexOf('.');
	return dot > 0 ? `${name.slice(0, dot)} copy${name.slice(dot)}` : `${name} copy`;
}

export function parentOf(path: string): string {
	const cut = path.lastIndexOf('/');
	return cut <= 0 ? '/' : path.slice(0, cut);
}

/**
 * A name as the row shows it. Control characters (which could move or hide what follows) are
 * written as \xNN or \u{…}; the back end already answers names that are not UTF-8 with U+FFFD.
 */
export function shownName(name: string): string {
	// eslint-disable-next-line no-control-regex
	return name.replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, (c) => {
		const code = c.charCodeAt(0);
		return code < 0x100 ? '\\x' + code.toString(16).padStart(2, '0') : '\\u{' + code.toString(16) + '}';
	});
}

export type TreeKey = 'ArrowDown' | 'ArrowUp' | 'ArrowLeft' | 'ArrowRight' | 'Home' | 'End';

export type KeyMove = { select: string } | { open: string } | { close: string } | null;

/**
 * What a navigation key does from the selected row: move the selection, or open or close the
 * selected folder (Right on an open folder steps into it, Left on a closed one steps to its parent).
 */
export function keyMove(rows: readonly TreeRow[], selected: string | null, key: TreeKey, open: ReadonlySet<string>): KeyMove {
	const visible = rows.filter((r) => !r.error);
	if (visible.length === 0) return null;
	const at = visible.findIndex((r) => r.entry.path === selected);
	const pick = (i: number) => ({ select: visible[Math.max(0, Math.min(visible.length - 1, i))].entry.path });
	if (at < 0 || key === 'Home') return key === 'End' ? pick(visible.length - 1) : pick(0);
	const row = visible[at];
	switch (key) {
		case 'ArrowDown':
			return pick(at + 1);
		case 'ArrowUp':
			return pick(at - 1);
		case 'End':
			return pick(visible.length - 1);
		case 'ArrowRight':
			if (!row.entry.is_dir) return null;
			if (!open.has(row.entry.path)) return { open: row.entry.path };
			return visible[at + 1]?.depth === row.depth + 1 ? pick(at + 1) : null;
		case 'ArrowLeft': {
			if (row.entry.is_dir && open.has(row.entry.path)) return { close: row.entry.path };
			for (let i = at - 1; i >= 0; i--) if (visible[i].depth < row.depth) return pick(i);
			return null;
		}
	}
	return null;
}

export type IconLook =
	{ kind: 'folder' | 'git' | 'book' | 'picture' | 'page' } | { kind: 'badge'; text: string; color: string; background: string };

const BADGES: [string[], string, string, string][] = [
	[['ts', 'tsx', 'mts', 'cts'], 'TS', '#60a5fa', 'rgba(96,165,250,.14)'],
	[['js', 'jsx', 'mjs', 'cjs'], 'JS', '#facc15', 'rgba(250,204,21,.12)'],
	[['svelte'], 'S', '#ff6c47', 'rgba(255,108,71,.13)'],
	[['rs'], 'RS', '#f0a45d', 'rgba(240,164,93,.13)'],
	[['json', 'jsonc', 'toml', 'yaml', 'yml', 'lock'], '{}', '#c084fc', 'rgba(192,132,252,.13)'],
	[['css', 'scss', 'less'], '#', '#38bdf8', 'rgba(56,189,248,.13)'],
	[['html', 'svg', 'xml'], '<>', '#34d399', 'rgba(52,211,153,.12)']
];

/** The icon of an entry: the first rule that matches its kind, name or extension. */
export function iconFor(name: string, isDir: boolean): IconLook {
	if (isDir) return { kind: 'folder' };
	if (name === '.gitignore' || name === '.gitattributes') return { kind: 'git' };
	const dot = name.lastIndexOf('.');
	const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
	for (const [exts, text, color, background] of BADGES) {
		if (exts.includes(ext)) return { kind: 'badge', text, color, background };
	}
	if (['md', 'mdx', 'txt'].includes(ext)) return { kind: 'book' };
	if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'icns', 'ico'].includes(ext)) return { kind: 'picture' };
	return { kind: 'page' };
}
