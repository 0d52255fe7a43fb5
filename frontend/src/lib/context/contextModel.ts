// The context list's rules without state: which files can be items and of what kind, where a
// path lies relative to the project, how notes are titled and named, and the stored form of a
// project's list under "kivo:work-panel".
import type { ContextItem, DirEntry } from '../projects/types';

export type ItemKind = ContextItem['kind'];

export const CONTEXT_DIR = '.kivo-context';
export const PRIVATE_PREFIX = 'kivo-private:';

const KINDS: Record<string, Exclude<ItemKind, 'note'>> = {};
for (const ext of ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'ico']) KINDS[ext] = 'image';
for (const ext of ['csv', 'tsv', 'xlsx', 'xls', 'xlsm', 'numbers', 'ods']) KINDS[ext] = 'table';
for (const ext of ['pdf', 'docx', 'doc', 'pages', 'rtf', 'odt', 'txt', 'json']) KINDS[ext] = 'document';

/** Every extension an added file may have, for the open dialog's filters. */
export const KIND_EXTENSIONS = {
	image: Object.keys(KINDS).filter((e) => KINDS[e] === 'image'),
	table: Object.keys(KINDS).filter((e) => KINDS[e] === 'table'),
	document: Object.keys(KINDS).filter((e) => KINDS[e] === 'document')
};

export const fileNameOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);
export const folderOfPath = (path: string): string => path.slice(0, Math.max(0, path.lastIndexOf('/')));

/** The lower-cased text after the last dot; none when the only dot is first or last. */
function extension(name: string): string | null {
	const dot = name.lastIndexOf('.');
	if (dot <= 0 || dot === name.length - 1) return null;
	return name.slice(dot + 1).toLowerCase();
}

export function kindByExtension(path: string): Exclude<ItemKind, 'note'> | null {
	const ext = extension(fileNameOf(path));
	return ext !== null && Object.hasOwn(KINDS, ext) ? KINDS[ext] : null;
}

export const isValidLeaf = (leaf: string): boolean =>
	leaf !== '' && leaf !== '.' && leaf !== '..' && !leaf.includes('/') && !leaf.includes('\0');

export const contextDirOf = (root: string): string => root + '/' + CONTEXT_DIR;

export function inContextDir(root: string, path: string): boolean {
	const prefix = contextDirOf(root) + '/';
	return path.startsWith(prefix) && isValidLeaf(path.slice(prefix.length));
}

export function directlyInProject(root: string, path: string): boolean {
	return (folderOfPath(path) === root && isValidLeaf(fileNameOf(path))) || inContextDir(root, path);
}

const isNoteName = (name: string): boolean => name.length > 3 && name.toLowerCase().endsWith('.md');

export const isSharedNote = (root: string, path: string): boolean => inContextDir(root, path) && isNoteName(fileNameOf(path));

export function isPrivateNote(privateDir: string | null, path: string): boolean {
	if (privateDir === null || !path.startsWith(privateDir + '/')) return false;
	const rest = path.slice(privateDir.length + 1);
	return !rest.includes('/') && isNoteName(rest);
}

export function itemKindOf(root: string, path: string): ItemKind | null {
	return isSharedNote(root, path) ? 'note' : kindByExtension(path);
}

const HEADING = /^\s*#{1,6}\s*/;

/** The first line with text, less a heading mark; long lines end in "…". */
export function noteTitle(text: string): string | null {
	for (const raw of text.split('\n')) {
		const line = raw.replace(HEADING, '').trim();
		if (line === '') continue;
		const chars = [...line];
		return chars.length > 120 ? chars.slice(0, 119).join('') + '…' : line;
	}
	return null;
}

/** A file name stem made from a title; none when nothing usable is left. */
export function noteFileStem(title: string | null): string | null {
	if (title === null) return null;
	let stem = title
		.replace(/[/\\:\0]/g, ' ')
		.replace(/\s+/g, ' ')
		.trim()
		.replace(/^\.+/, '')
		.trim();
	const chars = [...stem];
	if (chars.length > 64) stem = chars.slice(0, 64).join('').trim();
	stem = stem.replace(/\.+$/, '').trim();
	return stem === '' ? null : stem;
}

/** `base`.md, else the first free "`base` n.md"; names compare without letter case. */
export function uniqueNoteName(names: readonly string[], base: string, now = Date.now()): string {
	const taken = new Set(names.map((n) => n.toLowerCase()));
	const free = (name: string) => !taken.has(name.toLowerCase());
	if (free(base + '.md')) return base + '.md';
	for (let n = 2; n <= 1000; n++) if (free(`${base} ${n}.md`)) return `${base} ${n}.md`;
	return `${base} ${now}.md`;
}

export const isUntitledName = (name: string): boolean => /^untitled( \d+)?\.md$/i.test(name);

export function fitsBase(name: string, base: string): boolean {
	const lower = name.toLowerCase();
	const b = base.toLowerCase();
	if (lower === b + '.md') return true;
	return lower.startsWith(b + ' ') && /^\d+\.md$/.test(lower.slice(b.length + 1));
}

export const isBlank = (text: string): boolean => text.trim() === '';

// ---- the stored form ----

export interface StoredItem {
	relative: string;
	addedAt: number;
}

/** How one item is kept: relative to the root, by file name for a private note, else by name. */
export function storedItem(root: string, item: ContextItem): StoredItem {
	let relative: string;
	if (item.path.startsWith(root + '/')) relative = item.path.slice(root.length + 1);
	else if (item.private) relative = PRIVATE_PREFIX + fileNameOf(item.path);
	else relative = item.name;
	return { relative, addedAt: item.addedAt };
}

export const noteStem = (name: string): string => name.replace(/\.md$/i, '');

export interface RestoreInput {
	root: string;
	stored: unknown;
	entries: readonly DirEntry[];
	privateDir: string | null;
	privateNames: ReadonlySet<string>;
}

/** Whether a stored list refers to private notes (their folder is listed only then). */
export function refersToPrivate(stored: unknown): boolean {
	return Array.isArray(stored) && stored.some((r) => typeof r?.relative === 'string' && r.relative.startsWith(PRIVATE_PREFIX));
}

/** The items of a stored list that still make sense, newest first. */
export function restoreItems({ root, stored, entries, privateDir, privateNames }: RestoreInput): ContextItem[] {
	if (!Array.isArray(stored)) return [];
	const items: ContextItem[] = [];
	const taken = new Set<string>();
	for (const record of stored) {
		const relative: unknown = record?.relative;
		if (typeof relative !== 'string') continue;
		const addedAt = typeof record.addedAt === 'number' && Number.isFinite(record.addedAt) ? record.addedAt : 0;
		if (relative.startsWith(PRIVATE_PREFIX)) {
			const name = relative.slice(PRIVATE_PREFIX.length);
			if (privateDir === null || name.includes('/') || !isNoteName(name) || !privateNames.has(name)) continue;
			const path = privateDir + '/' + name;
			if (taken.has(path)) continue;
			taken.add(path);
			items.push({ path, name: noteStem(name), addedAt, kind: 'note', private: true });
			continue;
		}
		const inContext = relative.startsWith(CONTEXT_DIR + '/') && isValidLeaf(relative.slice(CONTEXT_DIR.length + 1));
		if (!inContext && !isValidLeaf(relative)) continue;
		const path = root + '/' + relative;
		const kind = itemKindOf(root, path);
		if (kind === null || taken.has(path)) continue;
		// Files in the context folder are taken as stored; the next refresh drops vanished ones.
		if (!inContext && !entries.some((e) => !e.is_dir && e.name === relative)) continue;
		taken.add(path);
		const name = fileNameOf(path);
		items.push({ path, name: kind === 'note' ? noteStem(name) : name, addedAt, kind });
	}
	return items.sort((a, b) => b.addedAt - a.addedAt);
}

/**
 * The items that survive a fresh listing: private notes, files of the context folder that it
 * still holds (when it could be listed), and root files the new listing holds.
 */
export function presentItems(
	root: string,
	items: readonly ContextItem[],
	entries: readonly DirEntry[],
	contextNames: ReadonlySet<string> | null
): ContextItem[] {
	return items.filter((item) => {
		if (item.private) return true;
		if (inContextDir(root, item.path)) return contextNames === null || contextNames.has(fileNameOf(item.path));
		const name = fileNameOf(item.path);
		return folderOfPath(item.path) === root && entries.some((e) => !e.is_dir && e.name === name);
	});
}
