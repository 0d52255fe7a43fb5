// What the palette lists for a query: commands scored on their labels, files scored on their
// path inside the active project (notes on their file name), best first, at most 50. Files are
// prepared once per list so that each keystroke only scores.
import { scoreLowered } from './fuzzy';

export type NoteKind = 'private' | 'agents';

export interface PaletteCommand {
	id: string;
	label: string;
	/** The shortcut as shown, or "". */
	hint: string;
}

export interface PaletteItem {
	kind: 'command' | 'file';
	/** The command id, or the file's absolute path. */
	id: string;
	label: string;
	hint: string;
	score: number;
	note?: NoteKind;
}

/** A file of the list with everything a keystroke needs computed beforehand. */
export interface PreparedFile {
	path: string;
	label: string;
	hint: string;
	note?: NoteKind;
	/** What the query is scored against, in lower case: the name for notes, else the path inside the root. */
	target: string;
}

export const RESULT_LIMIT = 50;
const CONTEXT_PREFIX = '.kivo-context/';

export function prepareFiles(files: readonly string[], notes: ReadonlyMap<string, NoteKind>, root: string | null): PreparedFile[] {
	const prefix = root === null ? null : root + '/';
	return files.map((path) => {
		const rel = prefix !== null && path.startsWith(prefix) ? path.slice(prefix.length) : path;
		const note = notes.get(path) ?? (rel.startsWith(CONTEXT_PREFIX) && rel.toLowerCase().endsWith('.md') ? 'agents' : undefined);
		const name = rel.slice(rel.lastIndexOf('/') + 1);
		if (note) return { path, label: name.replace(/\.md$/i, ''), hint: '', note, target: name.toLowerCase() };
		return { path, label: name, hint: rel, target: rel.toLowerCase() };
	});
}

/** The query's term and whether it asks for commands only (a leading ">"). */
export function parseQuery(query: string): { commandsOnly: boolean; term: string } {
	if (query.startsWith('>')) return { commandsOnly: true, term: query.slice(1).trim() };
	return { commandsOnly: false, term: query.trim().replace(/^\/+/, '') };
}

/**
 * The best `limit` items by score, highest first; equal scores keep their order (commands
 * before files, files in list order). A bounded insertion keeps this linear in the list.
 */
export function paletteResults(
	query: string,
	files: readonly PreparedFile[],
	commands: readonly PaletteCommand[],
	limit = RESULT_LIMIT
): PaletteItem[] {
	const { commandsOnly, term } = parseQuery(query);
	return rankItems(term.toLowerCase(), commandsOnly ? null : files, commands, limit, null, null);
}

/**
 * The ranking itself over a lower-case term. `files` null lists commands only. `among` limits
 * the files scored to those indices (ascending), and `matched` collects the index of every file
 * the term matches, so that a longer term can start from them.
 */
export function rankItems(
	term: string,
	files: readonly PreparedFile[] | null,
	commands: readonly PaletteCommand[],
	limit: number,
	among: ArrayLike<number> | null,
	matched: number[] | null
): PaletteItem[] {
	const best: PaletteItem[] = [];
	const offer = (item: PaletteItem) => {
		if (best.length === limit && best[limit - 1].score >= item.score) return;
		let at = best.length;
		while (at > 0 && best[at - 1].score < item.score) at--;
		best.splice(at, 0, item);
		if (best.length > limit) best.pop();
	};
	for (const c of commands) {
		const score = scoreLowered(term, c.label.toLowerCase());
		if (score !== null) offer({ kind: 'command', id: c.id, label: c.label, hint: c.hint, score });
	}
	if (files === null) return best;
	const count = among === null ? files.length : among.length;
	for (let k = 0; k < count; k++) {
		const index = among === null ? k : among[k];
		const f = files[index];
		const score = scoreLowered(term, f.target);
		if (score === null) continue;
		matched?.push(index);
		if (best.length === limit && best[limit - 1].score >= score) continue;
		offer({ kind: 'file', id: f.path, label: f.label, hint: f.hint, score, ...(f.note ? { note: f.note } : {}) });
	}
	return best;
}

/** Every note of the open projects' context lists: "private" for private notes, else "agents". */
export function noteKinds(lists: readonly (readonly { path: string; kind: string; private?: boolean }[])[]): Map<string, NoteKind> {
	const kinds = new Map<string, NoteKind>();
	for (const items of lists) for (const item of items) if (item.kind === 'note') kinds.set(item.path, item.private ? 'private' : 'agents');
	return kinds;
}
