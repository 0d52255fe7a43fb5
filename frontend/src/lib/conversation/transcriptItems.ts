// Pure pieces shared by the claude and codex readers: the item shapes, the model state, defensive
// field reading and the helpers that push items. No timers, no commands, no rendering.

export type DiffLine = { sign: '+' | '-' | ' '; text: string };
export type Question = {
	question: string;
	header: string;
	multiSelect: boolean;
	options: { label: string; description: string }[];
};
type Base = { id: string; at: string | null; run: number };
export type UserItem = Base & { kind: 'user'; text: string; refs?: string[] };
export type CmdItem = Base & { kind: 'cmd'; name: string; args: string; output: string; done: boolean };
export type SayItem = Base & { kind: 'say'; text: string };
export type CodeItem = Base & { kind: 'code'; lang: string; text: string };
export type TraceItem = Base & {
	kind: 'trace';
	label: string;
	detail: string;
	path?: string;
	url?: string;
	output?: string;
};
export type RunItem = Base & {
	kind: 'run';
	command: string;
	note: string;
	output: string;
	ok: boolean | null;
	done: boolean;
	secs?: number;
};
export type ChangeItem = Base & {
	kind: 'change';
	path: string;
	added: number;
	removed: number;
	diff: DiffLine[];
	/** The edit was refused or failed: the file is as it was, and `output` says why. */
	failed?: true;
	output?: string;
	/** The edit is asked for (at the agent's permission prompt, or under way): its result is still to come. */
	asked?: true;
};
export type AskItem = Base & {
	kind: 'ask';
	questions: Question[];
	done: boolean;
	chosen: { question: string; answer: string }[];
};
export type NoteItem = Base & { kind: 'note'; text: 'aborted' | 'compacted' };
export type Item = UserItem | CmdItem | SayItem | CodeItem | TraceItem | RunItem | ChangeItem | AskItem | NoteItem;

export type TranscriptModel = {
	items: Item[];
	run: number;
	seq: number;
	pending: Map<string, number>;
	open: Set<string>;
	lastTrace: string;
	lastCmd: number;
	/** Messages shown from one codex record family, awaiting their copy from the other family. */
	echoes: Map<string, 'event' | 'response'>;
	/**
	 * Steps by call id: each step may be written twice (codex: the model's call and codex's record
	 * of the finished item; claude: the call as it starts and the assistant record that holds it),
	 * and whichever comes first makes the item (its index; -1: it made no single item, or the
	 * index is not needed).
	 */
	steps: Map<string, number>;
	/** The file changes each edit call makes, failed together when its result is an error. */
	edits: Map<string, number[]>;
};

export const LIMITS = { diff: 240, runOutput: 8000, traceOutput: 3000, text: 24000, images: 6 };

export function createTranscriptModel(): TranscriptModel {
	return {
		items: [],
		run: 0,
		seq: 0,
		pending: new Map(),
		open: new Set(),
		lastTrace: '',
		lastCmd: -1,
		echoes: new Map(),
		steps: new Map(),
		edits: new Map()
	};
}

export type Obj = Record<string, unknown>;
export function isObj(v: unknown): v is Obj {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}
export function obj(v: unknown): Obj {
	return isObj(v) ? v : {};
}
export function str(v: unknown): string {
	return typeof v === 'string' ? v : '';
}
export function atOf(rec: Obj): string | null {
	return typeof rec.timestamp === 'string' ? rec.timestamp : null;
}

type NewItem = Item extends infer T ? (T extends Item ? Omit<T, 'id' | 'at' | 'run'> : never) : never;

/** Appends a new item; `item` is a fresh object of the caller's, completed here rather than copied. */
export function pushItem(m: TranscriptModel, at: string | null, item: NewItem): number {
	m.seq += 1;
	// A copy by spread of items of many shapes goes through the engine's slow path and was most
	// of the time spent reading a long transcript.
	const full = item as Item;
	full.id = `i${m.seq}`;
	full.at = at;
	full.run = m.run;
	m.items.push(full);
	if (item.kind !== 'trace') m.lastTrace = '';
	return m.items.length - 1;
}

export function pushTrace(
	m: TranscriptModel,
	at: string | null,
	label: string,
	detail: string,
	extras: { path?: string; url?: string; output?: string } = {}
): number {
	const key = `${label}|${detail}`;
	if (!label || key === m.lastTrace) return -1;
	const item: NewItem = { kind: 'trace', label, detail };
	if (extras.path) item.path = extras.path;
	if (extras.url) item.url = extras.url;
	if (extras.output) item.output = extras.output.slice(0, LIMITS.traceOutput);
	const index = pushItem(m, at, item);
	m.lastTrace = key;
	return index;
}

/** Answers the new item's index, or -1 when nothing was pushed. */
export function pushChange(m: TranscriptModel, at: string | null, path: string, diff: DiffLine[]): number {
	if (!path) return -1;
	let added = 0;
	let removed = 0;
	for (const d of diff) {
		if (d.sign === '+') added += 1;
		else if (d.sign === '-') removed += 1;
	}
	return pushItem(m, at, { kind: 'change', path, added, removed, diff: diff.length > LIMITS.diff ? diff.slice(0, LIMITS.diff) : diff });
}

/** Answers the new item's index, or -1 when nothing was pushed. */
export function pushEdit(m: TranscriptModel, at: string | null, path: string, oldText: string, newText: string): number {
	if (!path) return -1;
	const diff: DiffLine[] = [];
	const removed = diffSide(diff, oldText, '-');
	const added = diffSide(diff, newText, '+');
	return pushItem(m, at, { kind: 'change', path, added, removed, diff });
}

/** The change at `index` is one that call `id` makes; until its result it is only asked for. */
export function addEdit(m: TranscriptModel, id: string, index: number): void {
	if (!id || index < 0) return;
	const item = m.items[index];
	if (item?.kind === 'change') item.asked = true;
	const list = m.edits.get(id);
	if (list) list.push(index);
	else m.edits.set(id, [index]);
}

/** The result of call `id` came: its edits happened, or, with `why`, did not. */
function settleEdits(m: TranscriptModel, id: string, why: string | null): void {
	for (const index of m.edits.get(id) ?? []) {
		const item = m.items[index];
		if (item?.kind !== 'change') continue;
		delete item.asked;
		if (why === null) continue;
		item.failed = true;
		item.output = why.slice(0, LIMITS.runOutput);
	}
	m.edits.delete(id);
}

// Counted whole, kept only up to the limit: a rewritten file may have many thousand lines.
function diffSide(diff: DiffLine[], text: string, sign: '-' | '+'): number {
	if (!text) return 0;
	let count = 0;
	let start = 0;
	for (;;) {
		const nl = text.indexOf('\n', start);
		if (diff.length < LIMITS.diff) diff.push({ sign, text: nl < 0 ? text.slice(start) : text.slice(start, nl) });
		count += 1;
		if (nl < 0) return count;
		start = nl + 1;
	}
}

export function pushAgentText(m: TranscriptModel, at: string | null, text: string): void {
	const t = text.trim();
	if (!t) return;
	const kept = t.length > LIMITS.text ? t.slice(0, LIMITS.text) : t;
	// Most agent text holds no fence: it is one message as it stands.
	if (!kept.includes('```')) {
		pushItem(m, at, { kind: 'say', text: kept.trimEnd() });
		return;
	}
	for (const block of splitCodeFences(kept)) {
		if (block.code) {
			if (block.text.trim()) pushItem(m, at, { kind: 'code', lang: block.lang, text: block.text });
		} else {
			const say = block.text.trim();
			if (say) pushItem(m, at, { kind: 'say', text: say });
		}
	}
}

/** `attached`: images sent with the message besides those its text names. */
export function pushUser(m: TranscriptModel, at: string | null, text: string, attached: string[] = []): void {
	closePendingCalls(m);
	m.run += 1;
	const refs = [...new Set([...attached, ...imageRefs(text)])].slice(0, LIMITS.images);
	pushItem(m, at, refs.length ? { kind: 'user', text, refs } : { kind: 'user', text });
}

export function pushNote(m: TranscriptModel, at: string | null, text: 'aborted' | 'compacted'): void {
	pushItem(m, at, { kind: 'note', text });
}

/** An interrupted turn leaves nothing spinning: open runs and questions are closed as they stand. */
export function closePendingCalls(m: TranscriptModel): void {
	for (const index of m.pending.values()) {
		const item = m.items[index];
		if (item && (item.kind === 'ask' || item.kind === 'run') && !item.done) item.done = true;
	}
	m.pending.clear();
	m.open.clear();
	m.edits.clear();
}

export type Block = { code: boolean; lang: string; text: string };
const FENCE = /^\s*```(.*)$/;
export function splitCodeFences(text: string): Block[] {
	// Most agent text holds no fence at all.
	if (!text.includes('```')) return [{ code: false, lang: '', text }];
	const blocks: Block[] = [];
	let lines: string[] = [];
	let code: { lang: string; lines: string[] } | null = null;
	for (const line of text.split('\n')) {
		const fence = line.includes('```') ? FENCE.exec(line) : null;
		if (code) {
			if (fence) {
				blocks.push({ code: true, lang: code.lang, text: code.lines.join('\n') });
				code = null;
			} else code.lines.push(line);
		} else if (fence) {
			if (lines.length) blocks.push({ code: false, lang: '', text: lines.join('\n') });
			lines = [];
			code = { lang: fence[1].trim().toLowerCase(), lines: [] };
		} else lines.push(line);
	}
	if (code) blocks.push({ code: true, lang: code.lang, text: code.lines.join('\n') });
	else if (lines.length) blocks.push({ code: false, lang: '', text: lines.join('\n') });
	return blocks;
}

export function shortPath(path: string): string {
	if (!path.includes('/')) return path;
	return path.split('/').filter(Boolean).slice(-2).join('/');
}

const IMAGE = /(?:^|(?<=[\s"'`(]))((?:\/|\.\/|\.\.\/|~\/|[\w.-]+\/)[^\s"'`()]*\.(?:png|jpe?g|gif|webp))(?=[\s"'`)]|$)/gim;
// A plain test for the extension first: the full pattern's look-behind is slow to run over every
// message, and almost none names an image.
const IMAGE_HINT = /\.(?:png|jpe?g|gif|webp)/i;
export function imageRefs(text: string): string[] {
	if (!IMAGE_HINT.test(text)) return [];
	const found: string[] = [];
	for (const match of text.matchAll(IMAGE)) {
		if (!found.includes(match[1])) found.push(match[1]);
		if (found.length >= LIMITS.images) break;
	}
	return found;
}

export function cleanUserText(text: string): string {
	// Most messages hold no tag at all.
	const tagged = text.includes('<');
	const t = (
		tagged
			? text
					.replace(/<system-reminder>[\s\S]*?<\/system-reminder>/g, '')
					.replace(/<local-command-[\s\S]*?<\/local-command-[a-z]+>/g, '')
					.replace(/<command-[a-z]+>[\s\S]*?<\/command-[a-z]+>/g, '')
			: text
	).trim();
	if (!t || (tagged && /^<[a-z-]+>/.test(t)) || t.startsWith('Caveat:')) return '';
	return t.slice(0, LIMITS.text);
}

export function stripAnsiColors(text: string): string {
	return text.replace(/\x1b\[[0-9;]*m/g, '').replace(/\[\d{1,2}m/g, '');
}

/** The agents wrap failed tool output in tags of their own; the reader sees only the message. */
export function stripToolErrorTags(text: string): string {
	return (text.includes('tool_use_error>') ? text.replace(/<\/?tool_use_error>/g, '') : text).trim();
}

export function toolResultText(content: unknown): string {
	if (typeof content === 'string') return content.trim();
	if (Array.isArray(content)) {
		return content
			.filter(isObj)
			.map((c) => str(c.text))
			.filter(Boolean)
			.join('\n')
			.trim();
	}
	return '';
}

/**
 * The header codex puts before a command's output: its exit status, its wall time, or that it is
 * still running ("Process running with session ID …", no exit status yet).
 */
export function parseExecOutput(text: string): { output: string; ok?: boolean; secs?: number; running?: true } {
	let ok: boolean | undefined;
	let secs: number | undefined;
	let running: true | undefined;
	// Only the first 12 lines can hold the header, and a line is cut out only when it starts like
	// one: most outputs have no header, and a long one is not split whole.
	let start = 0;
	for (let i = 0; i < 12 && start <= text.length; i++) {
		const nl = text.indexOf('\n', start);
		const end = nl < 0 ? text.length : nl;
		if (text.startsWith('Process', start)) {
			const line = text.slice(start, end);
			const code = /^Process exited with code (\d+)/.exec(line);
			if (code) ok = code[1] === '0';
			else if (/^Process running with session ID \d+/.test(line)) running = true;
		} else if (text.startsWith('Wall', start)) {
			const wall = /^Wall time: (\d+(?:\.\d+)?) seconds/.exec(text.slice(start, end));
			if (wall) secs = Math.round(Number(wall[1]) * 10) / 10;
		} else if (text.startsWith('Output:', start) && /^Output:\s*$/.test(text.slice(start, end))) {
			const output = nl < 0 ? '' : text.slice(nl + 1).replace(/^\n+/, '');
			const parsed: ReturnType<typeof parseExecOutput> = { output, ok };
			if (secs !== undefined) parsed.secs = secs;
			if (running && ok === undefined) parsed.running = running;
			return parsed;
		}
		if (nl < 0) break;
		start = nl + 1;
	}
	return { output: text, ok };
}

export function applyToolResult(m: TranscriptModel, callId: string, text: string, error: boolean): void {
	if (!callId) return;
	m.open.delete(callId);
	if (m.edits.has(callId)) settleEdits(m, callId, error ? stripToolErrorTags(text) : null);
	const index = m.pending.get(callId);
	if (index === undefined) return;
	m.pending.delete(callId);
	const item = m.items[index];
	const shown = stripToolErrorTags(text);
	if (item.kind === 'run') {
		const parsed = parseExecOutput(shown);
		item.output = parsed.output.slice(0, LIMITS.runOutput);
		if (parsed.secs !== undefined) item.secs = parsed.secs;
		// A command that outlived the time the agent gave it goes on running: the agent reads its
		// end later, and so does the run (or the next turn closes it).
		if (parsed.running && !error) {
			m.pending.set(callId, index);
			return;
		}
		item.ok = error ? false : (parsed.ok ?? true);
		item.done = true;
	} else if (item.kind === 'ask') {
		item.done = true;
		item.chosen = error ? [] : parseAnswers(shown);
	} else if (item.kind === 'trace' && shown) {
		item.output = shown.slice(0, LIMITS.traceOutput);
	}
}

export function parseAnswers(text: string): { question: string; answer: string }[] {
	const out: { question: string; answer: string }[] = [];
	for (const m of text.matchAll(/"([\s\S]*?)"="([\s\S]*?)"(?=, "|\.\s|$)/g)) out.push({ question: m[1], answer: m[2] });
	return out;
}

export function parseQuestions(list: unknown): Question[] {
	if (!Array.isArray(list)) return [];
	return list
		.filter(isObj)
		.filter((q) => str(q.question))
		.map((q) => ({
			question: str(q.question),
			header: str(q.header),
			multiSelect: q.multiSelect === true,
			options: (Array.isArray(q.options) ? q.options : [])
				.filter(isObj)
				.filter((o) => str(o.label))
				.map((o) => ({ label: str(o.label), description: str(o.description) }))
		}));
}
