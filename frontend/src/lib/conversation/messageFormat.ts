// The small formatting layer of the conversation: a line-based Markdown subset with inline spans,
// @mentions, file paths and web links. It only ever produces text pieces with flags; the view
// inserts them as text, so nothing from a transcript can become markup.

export type Span = { text: string; code?: true; strong?: true; em?: true; href?: string; mention?: true };
export type BlockKind = 'p' | 'h' | 'li' | 'quote';
export type TextBlock = { kind: BlockKind; spans: Span[]; marker?: string };
export type LinkPiece = { text: string; href?: string };

// Controls that would act instead of showing (escape sequences, bidirectional overrides that
// reorder what follows) are drawn as visible stand-ins; line feed and tab stay.
const CONTROLS = /[\x00-\x08\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
export function visibleText(text: string): string {
	return text.replace(CONTROLS, (c) => {
		const code = c.charCodeAt(0);
		if (code < 0x20) return String.fromCharCode(0x2400 + code);
		if (code === 0x7f) return '\u2421';
		return `[U+${code.toString(16).toUpperCase().padStart(4, '0')}]`;
	});
}

const SAFE_HREF = /^https?:\/\/[^\s\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]+$/i;

/** Whether an address from a transcript may become a link: http or https, nothing hidden in it. */
export function safeHref(url: string): boolean {
	return SAFE_HREF.test(url);
}

// Strong text may hold single stars or underscores (taken literally: there is no nesting).
const INLINE = /`([^`]+)`|\*\*((?:(?!\*\*)[^])+?)\*\*|__((?:(?!__)[^])+?)__|\*([^*\n]+)\*|\[([^\]]*)\]\(([^)\s]+)\)/g;

export function inlineSpans(text: string): Span[] {
	const spans: Span[] = [];
	const push = (span: Span) => {
		if (span.text) spans.push({ ...span, text: visibleText(span.text) });
	};
	let last = 0;
	for (const m of text.matchAll(INLINE)) {
		push({ text: text.slice(last, m.index) });
		if (m[1] !== undefined) push({ text: m[1], code: true });
		else if (m[2] !== undefined) push({ text: m[2], strong: true });
		else if (m[3] !== undefined) push({ text: m[3], strong: true });
		else if (m[4] !== undefined) push({ text: m[4], em: true });
		else if (SAFE_HREF.test(m[6])) push({ text: m[5], href: m[6] });
		else push({ text: m[5] });
		last = m.index + m[0].length;
	}
	push({ text: text.slice(last) });
	return spans;
}

export function markdownBlocks(text: string): TextBlock[] {
	const blocks: TextBlock[] = [];
	let para: string[] = [];
	const block = (kind: BlockKind, body: string, marker?: string) => {
		const b: TextBlock = { kind, spans: inlineSpans(body) };
		if (marker !== undefined) b.marker = marker;
		blocks.push(b);
	};
	const flush = () => {
		const joined = para.join(' ').trim();
		para = [];
		if (joined) block('p', joined);
	};
	for (const raw of text.split('\n')) {
		const line = raw.replace(/\s+$/, '');
		let m: RegExpExecArray | null;
		if (!line.trim()) flush();
		else if ((m = /^#{1,6}\s+(.*)$/.exec(line))) {
			flush();
			block('h', m[1]);
		} else if ((m = /^\s*[-*+]\s+(.*)$/.exec(line))) {
			flush();
			block('li', m[1], '•');
		} else if ((m = /^\s*(\d{1,2})[.)]\s+(.*)$/.exec(line))) {
			flush();
			block('li', m[2], `${m[1]}.`);
		} else if ((m = /^\s*> ?(.*)$/.exec(line))) {
			flush();
			block('quote', m[1]);
		} else para.push(line.trim());
	}
	flush();
	return blocks;
}

export function splitMentionSpans(span: Span): Span[] {
	if (span.code || span.href || !span.text.includes('@')) return [span];
	const out: Span[] = [];
	let last = 0;
	for (const m of span.text.matchAll(/@\w[\w.-]*/g)) {
		if (m.index > last) out.push({ ...span, text: span.text.slice(last, m.index) });
		out.push({ ...span, text: m[0], mention: true });
		last = m.index + m[0].length;
	}
	if (last < span.text.length) out.push({ ...span, text: span.text.slice(last) });
	return out;
}

/** A user message: the path lines the composer appends for its @mentions are not shown again. */
export function userMessageBlocks(text: string): TextBlock[] {
	const lines = text.split('\n');
	while (lines.length > 1) {
		const tail = lines[lines.length - 1].trim();
		const name = tail.split('/').filter(Boolean).pop() ?? '';
		const before = lines.slice(0, -1).join('\n');
		if (!tail || tail.includes(' ') || !name || !before.includes(`@${name}`)) break;
		lines.pop();
	}
	return markdownBlocks(lines.join('\n')).map((b) => ({ ...b, spans: b.spans.flatMap(splitMentionSpans) }));
}

export function slashCommandOf(text: string): string | null {
	const t = text.trim();
	return /^\/[\w:-]+(?:[ \t].*)?$/.test(t) ? t : null;
}

export function looksLikeFilePath(text: string): boolean {
	return text.includes('/') && !text.startsWith('http') && /^[\w@~./+-]*\.\w{1,8}$/.test(text);
}

export function resolveRef(path: string, cwd: string | null): string | null {
	if (path.startsWith('~')) return null;
	if (path.startsWith('/')) return path;
	if (!cwd) return null;
	return `${cwd.replace(/\/+$/, '')}/${path.replace(/^\.\//, '')}`;
}

export function linkifyUrls(text: string): LinkPiece[] {
	const pieces: LinkPiece[] = [];
	let last = 0;
	for (const m of text.matchAll(/https?:\/\/[^\s)>\]"'`]+/g)) {
		if (m.index > last) pieces.push({ text: visibleText(text.slice(last, m.index)) });
		if (SAFE_HREF.test(m[0])) pieces.push({ text: m[0], href: m[0] });
		else pieces.push({ text: visibleText(m[0]) });
		last = m.index + m[0].length;
	}
	if (last < text.length) pieces.push({ text: visibleText(text.slice(last)) });
	return pieces;
}
