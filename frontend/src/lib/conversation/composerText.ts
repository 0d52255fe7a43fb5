// The composer's text logic: @file mentions, their matching against the project's files, the
// slash-command popup and the message that reaches the agent. Everything the agent gets is typed
// into its terminal; these functions only compute text.
import { fuzzyScore } from '../palette/fuzzy';
import type { SlashEntry } from './screenParsers';

export type Mention = { label: string; rel: string };
export type MentionQuery = { start: number; query: string };

export const MAX_FILE_MATCHES = 8;
export const MAX_SLASH_MATCHES = 10;

export function relativeTo(folder: string | null, path: string): string {
	if (!folder) return path;
	const prefix = folder.endsWith('/') ? folder : `${folder}/`;
	return path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

export function mentionQuery(text: string, caret: number): MentionQuery | null {
	const m = /(^|[\s([{"'`])@([^\s@]*)$/.exec(text.slice(0, caret));
	if (!m) return null;
	return { start: caret - m[2].length - 1, query: m[2] };
}

export function applyMention(text: string, caret: number, query: MentionQuery, label: string): { text: string; caret: number } {
	const token = `@${label} `;
	return { text: text.slice(0, query.start) + token + text.slice(caret), caret: query.start + token.length };
}

export type FileMatch = { rel: string; name: string; folder: string; score: number };

export function mentionMatches(files: readonly string[], cwd: string | null, query: string): FileMatch[] {
	const out: FileMatch[] = [];
	for (const path of files) {
		const rel = relativeTo(cwd, path);
		const name = rel.slice(rel.lastIndexOf('/') + 1);
		const byName = fuzzyScore(query, name);
		const byRel = fuzzyScore(query, rel);
		if (!byName && !byRel) continue;
		const score = query ? (byName ? byName.score * 2 + 10 : 0) + (byRel ? byRel.score : 0) : 10;
		out.push({ rel, name, folder: rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/') + 1) : '', score });
	}
	out.sort((a, b) => b.score - a.score || a.rel.length - b.rel.length);
	return out.slice(0, MAX_FILE_MATCHES);
}

/** The label a path is mentioned by: its file name, or the whole path when that name is taken. */
export function mentionFor(mentions: Mention[], rel: string): { label: string; mentions: Mention[] } {
	const known = mentions.find((m) => m.rel === rel);
	if (known) return { label: known.label, mentions };
	const name = rel.slice(rel.lastIndexOf('/') + 1);
	const label = mentions.some((m) => m.label === name && m.rel !== rel) ? rel : name;
	return { label, mentions: [...mentions, { label, rel }] };
}

/**
 * The text after a path was referred to it from elsewhere (a context item, dropped files): its
 * mention at the end, once; a path referred again leaves the text as it is.
 */
export function withReference(text: string, mentions: Mention[], cwd: string | null, path: string): { text: string; mentions: Mention[] } {
	const named = mentionFor(mentions, relativeTo(cwd, path));
	const token = `@${named.label}`;
	if (text.includes(token)) return { text, mentions: named.mentions };
	const base = text.replace(/\s+$/, '');
	return { text: `${base}${base ? ' ' : ''}${token} `, mentions: named.mentions };
}

/** Mentions whose token no longer occurs in the text are forgotten. */
export function liveMentions(mentions: Mention[], text: string): Mention[] {
	return mentions.filter((m) => text.includes(`@${m.label}`));
}

/** The message typed into the terminal: the text, then one line per referenced file. */
export function composeMessage(text: string, mentions: readonly Mention[]): string {
	const t = text.trim();
	const paths = mentions.filter((m) => t.includes(`@${m.label}`)).map((m) => m.rel);
	return [t, ...paths].join('\n');
}

export function slashMatches(text: string, list: readonly SlashEntry[] | null): SlashEntry[] {
	const m = /^\/(\S*)$/.exec(text);
	if (!m || !list) return [];
	const typed = m[1].toLowerCase();
	return list.filter((e) => e.cmd.slice(1).toLowerCase().startsWith(typed)).slice(0, MAX_SLASH_MATCHES);
}

/** A stored slash list: a non-empty JSON array of {cmd, desc}, else none. */
export function parseSlashList(raw: string | null): SlashEntry[] | null {
	if (!raw) return null;
	try {
		const value: unknown = JSON.parse(raw);
		if (!Array.isArray(value) || !value.length) return null;
		const list = value
			.filter((e): e is { cmd: string; desc?: unknown } => typeof e === 'object' && e !== null && typeof e.cmd === 'string')
			.map((e) => ({ cmd: e.cmd, desc: typeof e.desc === 'string' ? e.desc : '' }));
		return list.length ? list : null;
	} catch {
		return null;
	}
}

export type Token = { text: string; kind: 'text' | 'mention' | 'url' };

/** The text split into plain runs, mention pills and web addresses; none when it holds neither. */
export function composerTokens(text: string, labels: readonly string[]): Token[] | null {
	const sorted = [...labels].sort((a, b) => b.length - a.length);
	const tokens: Token[] = [];
	let at = 0;
	let special = false;
	while (at < text.length) {
		let best: { index: number; length: number; kind: 'mention' | 'url' } | null = null;
		for (const label of sorted) {
			const index = text.indexOf(`@${label}`, at);
			if (index >= 0 && (!best || index < best.index)) best = { index, length: label.length + 1, kind: 'mention' };
		}
		const url = /https?:\/\/\S+/.exec(text.slice(at));
		if (url && (!best || at + url.index < best.index)) best = { index: at + url.index, length: url[0].length, kind: 'url' };
		if (!best) break;
		if (best.index > at) tokens.push({ text: text.slice(at, best.index), kind: 'text' });
		tokens.push({ text: text.slice(best.index, best.index + best.length), kind: best.kind });
		special = true;
		at = best.index + best.length;
	}
	if (!special) return null;
	if (at < text.length) tokens.push({ text: text.slice(at), kind: 'text' });
	return tokens;
}
