// A change-log section as the what's-new dialog shows it: an intro and groups of items, each item
// split into a bold lead and the rest. Pure; the dialog renders the blocks as text, never as HTML.

export interface NoteItem {
	head: string;
	rest: string;
}
export type NoteBlock = { kind: 'intro'; text: string } | { kind: 'group'; label: string; items: NoteItem[] };

/** Whether version `a` is newer than `b`: three dot-separated numbers compared in turn. */
export function isNewerVersion(a: string, b: string): boolean {
	const pa = a.split('.');
	const pb = b.split('.');
	for (let i = 0; i < 3; i++) {
		const x = Number(pa[i] ?? '0');
		const y = Number(pb[i] ?? '0');
		// A part that is not a number decides nothing (NaN compares false both ways).
		if (x > y) return true;
		if (x < y) return false;
	}
	return false;
}

export function noteBlocks(body: string | null | undefined): NoteBlock[] {
	if (body === null || body === undefined) return [];
	const intro: string[] = [];
	const groups: { label: string; items: string[] }[] = [];
	let current: { label: string; items: string[] } | null = null;
	for (const raw of body.split('\n')) {
		const line = raw.trimEnd();
		if (line.startsWith('### ')) {
			current = { label: line.slice(4).trim(), items: [] };
			groups.push(current);
		} else if (line.startsWith('- ')) {
			if (!current) {
				current = { label: '', items: [] };
				groups.push(current);
			}
			current.items.push(line.slice(2).trim());
		} else if (line.startsWith('  ') && current && current.items.length > 0) {
			const last = current.items.length - 1;
			current.items[last] = `${current.items[last]} ${line.trim()}`.trim();
		} else if (line.trim() !== '' && !current) {
			intro.push(line);
		}
	}
	const blocks: NoteBlock[] = groups.map((g) => ({ kind: 'group', label: g.label, items: g.items.map(splitNoteItem) }));
	if (intro.length > 0) blocks.unshift({ kind: 'intro', text: intro.join(' ').trim() });
	return blocks;
}

export function splitNoteItem(text: string): NoteItem {
	const t = text.trim();
	if (t === '') return { head: '', rest: '' };
	const bold = /^\*\*(.+?)\*\*/.exec(t);
	if (bold) {
		const after = t.slice(bold[0].length);
		if (after.trim() !== '') return finishLead(bold[1], after);
		return splitLead(bold[1]);
	}
	return splitLead(t);
}

function splitLead(text: string): NoteItem {
	const colon = /^([^:\n]{2,120}):\s+(\S[\s\S]*)$/.exec(text);
	if (colon) return finishLead(colon[1], colon[2]);
	const sentence = /^(.{7,119}?[.!?])\s+(\S[\s\S]*)$/.exec(text);
	if (sentence) return finishLead(sentence[1], sentence[2]);
	return { head: '', rest: text };
}

function finishLead(head: string, rest: string): NoteItem {
	let h = head.trim().replace(/[,;:]+$/, '');
	if (h !== '' && !/[.!?]$/.test(h)) h += '.';
	const r = rest.trim();
	return { head: h, rest: r.charAt(0).toUpperCase() + r.slice(1) };
}

export interface InlinePart {
	text: string;
	code: boolean;
}

/** Change-log text for display: bold markers dropped, links as their text, backticks as code. */
export function inlineParts(text: string): InlinePart[] {
	const plain = (s: string) => s.replace(/\*\*(.+?)\*\*/g, '$1').replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
	const parts: InlinePart[] = [];
	const re = /`([^`]+)`/g;
	let at = 0;
	for (let m = re.exec(text); m; m = re.exec(text)) {
		if (m.index > at) parts.push({ text: plain(text.slice(at, m.index)), code: false });
		parts.push({ text: m[1], code: true });
		at = m.index + m[0].length;
	}
	if (at < text.length) parts.push({ text: plain(text.slice(at)), code: false });
	return parts;
}

const TAGS: Record<string, string> = { added: 'new', changed: 'better', fixed: 'fixed', removed: 'gone' };
const TONES: Record<string, string> = { added: 'green', changed: 'accent', fixed: 'amber' };

/** The tag of a group label: its word and colour ("neutral" for labels of their own). */
export function groupTag(label: string): { text: string; tone: string } | null {
	if (label === '') return null;
	const key = label.toLowerCase();
	return { text: (TAGS[key] ?? key).toUpperCase(), tone: TONES[key] ?? 'neutral' };
}

/** A section as the dialog lists it: its place is its key, as one version may head two sections. */
export interface ListedSection {
	key: number;
	version: string;
	blocks: NoteBlock[];
	/** The items of all its groups, as the skipped versions of an update list them. */
	items: NoteItem[];
	/** In the history: shown under its version (every section but the first and the running one). */
	heading: boolean;
}

/** The sections in the order given, each with the blocks of its body; `version` is the dialog's. */
export function listedSections(sections: readonly { version: string; body?: unknown }[], version: string): ListedSection[] {
	return sections.map((s, key) => {
		const blocks = noteBlocks(typeof s.body === 'string' ? s.body : null);
		return {
			key,
			version: s.version,
			blocks,
			items: blocks.flatMap((b) => (b.kind === 'group' ? b.items : [])),
			heading: key > 0 && s.version !== version
		};
	});
}

/** What the what's-new dialog's body shows; `none` is the "no notes" line in place of notes. */
export type WhatsNewBody =
	| { kind: 'loading' }
	| { kind: 'update'; none: boolean; first: NoteBlock[]; skipped: ListedSection[] }
	| { kind: 'history'; none: boolean; sections: ListedSection[] };

export interface WhatsNewShown {
	mode: 'update' | 'history';
	version: string;
	sections: readonly { version: string; body?: unknown }[];
	loading: boolean;
}

/**
 * The dialog's body: nothing while the notes load (not even that there are none); then the
 * update's first section with the versions skipped after it, or the whole history.
 */
export function whatsNewBody({ mode, version, sections, loading }: WhatsNewShown): WhatsNewBody {
	if (loading) return { kind: 'loading' };
	const listed = listedSections(sections, version);
	if (mode === 'history') return { kind: 'history', none: listed.length === 0, sections: listed };
	const first = listed[0]?.blocks ?? [];
	return { kind: 'update', none: first.length === 0, first, skipped: listed.slice(1) };
}
