// One codex rollout record at a time. Current rollouts describe each finished item in an
// `item_completed` event and repeat the conversation's messages as `response_item` records; older
// ones used `user_message` / `agent_message` events. A message seen from one family is shown once,
// and so is a step: the model's call and codex's finished item share one call id.
import {
	type DiffLine,
	type Obj,
	type TranscriptModel,
	LIMITS,
	addEdit,
	applyToolResult,
	atOf,
	cleanUserText,
	isObj,
	obj,
	pushAgentText,
	pushChange,
	pushEdit,
	pushItem,
	pushNote,
	pushTrace,
	pushUser,
	shortPath,
	str,
	stripToolErrorTags,
	toolResultText
} from './transcriptItems';

const IGNORED_TOOLS = new Set(['write_stdin', 'wait', 'kill_command', 'apply_patch']);
type Family = 'event' | 'response';
// Context codex adds to the conversation on the user's behalf: a tagged block or the project's
// agent instructions, never words the user typed.
const INJECTED = /^(?:<[\w-]+>|# AGENTS\.md instructions)/;

export function applyCodexLine(m: TranscriptModel, rec: Obj): void {
	const at = atOf(rec);
	if (rec.type === 'compacted') return compacted(m, at);
	if (!isObj(rec.payload)) return;
	const p = rec.payload;
	if (rec.type === 'event_msg') applyEvent(m, p, at);
	// The summary a compaction asked the model for is codex's own context, not a reply.
	else if (rec.type === 'response_item' && obj(rec.metadata).compaction_output !== true) applyResponseItem(m, p, at);
}

// One compaction is written as several records (`compacted` and an event or finished item).
function compacted(m: TranscriptModel, at: string | null): void {
	const last = m.items[m.items.length - 1];
	if (last?.kind === 'note' && last.text === 'compacted') return;
	pushNote(m, at, 'compacted');
}

/** The item made for call `id` by its other record, or undefined when this record is the first. */
function stepOf(m: TranscriptModel, id: string): number | undefined {
	return id ? m.steps.get(id) : undefined;
}

function markStep(m: TranscriptModel, id: string, index: number): void {
	if (id) m.steps.set(id, index);
}

const fileUrl = (path: string) => path.replace(/^file:\/\//, '');

function applyEvent(m: TranscriptModel, p: Obj, at: string | null): void {
	switch (p.type) {
		case 'user_message':
			return message(m, 'user', str(p.message), 'event', at);
		case 'agent_message':
			return message(m, 'agent', str(p.message), 'event', at);
		case 'item_completed':
			return applyCompletedItem(m, obj(p.item), at);
		case 'patch_apply_end':
			return applyPatch(m, p.changes, at, p.success === false ? patchError(p) : null);
		case 'mcp_tool_call_end': {
			const inv = obj(p.invocation);
			const tool = str(inv.tool);
			const label = tool ? `${str(inv.server)} · ${tool}` : str(inv.server);
			const result = obj(p.result);
			const output = isObj(result.Ok) ? toolResultText(result.Ok.content) : '';
			pushTrace(m, at, label, '', { output });
			return;
		}
		case 'web_search_end':
			pushTrace(m, at, 'web', str(p.query));
			return;
		case 'turn_aborted':
			return pushNote(m, at, 'aborted');
		case 'context_compacted':
			return compacted(m, at);
	}
}

/** Text of an item's `text`, else of its `content` / `summary` parts. */
function itemText(item: Obj): string {
	if (typeof item.text === 'string') return item.text;
	if (typeof item.message === 'string') return item.message;
	const summary = Array.isArray(item.summary_text) ? item.summary_text.filter((t) => typeof t === 'string').join('\n') : '';
	return toolResultText(item.content) || toolResultText(item.summary) || summary;
}

/** The images a user message carries as parts of its own (`local_image`, `image`). */
function attachedImages(content: unknown): string[] {
	if (!Array.isArray(content)) return [];
	return content
		.filter(isObj)
		.filter((c) => /image/.test(str(c.type)))
		.map((c) => str(c.path))
		.filter(Boolean);
}

function applyCompletedItem(m: TranscriptModel, item: Obj, at: string | null): void {
	switch (item.type) {
		case 'UserMessage':
			return message(m, 'user', itemText(item), 'event', at, attachedImages(item.content));
		case 'AgentMessage':
			return message(m, 'agent', itemText(item), 'event', at);
		case 'Reasoning': {
			const text = itemText(item).trim();
			if (text) pushTrace(m, at, 'reasoning', text.split('\n')[0], { output: text });
			return;
		}
		case 'CommandExecution':
			return commandExecution(m, item, at);
		case 'FileChange': {
			const id = str(item.id);
			if (stepOf(m, id) !== undefined) return;
			markStep(m, id, -1);
			return applyPatch(m, item.changes, at, /fail|declin|reject|abort/i.test(str(item.status)) ? patchError(item) : null);
		}
		case 'ContextCompaction':
			return compacted(m, at);
		case 'ImageView': {
			const id = str(item.id);
			const path = fileUrl(str(item.path));
			const index = stepOf(m, id);
			const made = index === undefined ? undefined : m.items[index];
			if (made?.kind === 'trace') {
				if (path) made.path = path;
				return;
			}
			if (index !== undefined) return;
			markStep(m, id, pushTrace(m, at, 'view image', shortPath(path), { path }));
			return;
		}
	}
}

// The finished command: its outcome completes the run made from the model's call, or is the run
// when that call was not seen.
function commandExecution(m: TranscriptModel, item: Obj, at: string | null): void {
	const id = str(item.id);
	const code = typeof item.exit_code === 'number' ? item.exit_code : null;
	const status = str(item.status).toLowerCase();
	const output = stripToolErrorTags(str(item.aggregated_output));
	// A run the user stopped did not succeed, whatever exit status was recorded for it.
	const aborted = /aborted|declined|interrupted|failed/.test(status) || /aborted by user/i.test(output);
	const ok = aborted ? false : code !== null ? code === 0 : status === 'completed' ? true : null;
	const secs = durationSecs(item);
	const known = stepOf(m, id);
	if (known !== undefined) {
		const run = m.items[known];
		if (run?.kind !== 'run') return;
		if (output || !run.done) run.output = output.slice(0, LIMITS.runOutput);
		run.ok = ok ?? run.ok;
		run.done = true;
		if (secs !== undefined) run.secs = secs;
		m.pending.delete(id);
		m.open.delete(id);
		return;
	}
	const command = commandFromArgs(item);
	if (!command) return;
	const index = pushItem(m, at, {
		kind: 'run',
		command,
		note: fileUrl(str(item.cwd)),
		output: output.slice(0, LIMITS.runOutput),
		ok,
		done: true
	});
	const run = m.items[index];
	if (secs !== undefined && run.kind === 'run') run.secs = secs;
	markStep(m, id, index);
}

/** `duration: {secs, nanos}` (current codex) or `duration_ms`, in seconds to one decimal. */
function durationSecs(item: Obj): number | undefined {
	const d = obj(item.duration);
	let ms: number | undefined;
	if (typeof d.secs === 'number') ms = d.secs * 1000 + (typeof d.nanos === 'number' ? d.nanos / 1e6 : 0);
	else if (typeof item.duration_ms === 'number') ms = item.duration_ms;
	return ms === undefined || !Number.isFinite(ms) ? undefined : Math.round(ms / 100) / 10;
}

function message(m: TranscriptModel, role: 'user' | 'agent', raw: string, family: Family, at: string | null, images: string[] = []): void {
	const text = role === 'user' ? cleanUserText(raw) : raw.trim();
	if (!text || (family === 'response' && role === 'user' && INJECTED.test(text))) return;
	const key = `${role}\u0000${text}`;
	const seen = m.echoes.get(key);
	if (seen && seen !== family) {
		m.echoes.delete(key);
		return;
	}
	m.echoes.set(key, family);
	if (role === 'user') pushUser(m, at, text, images);
	else pushAgentText(m, at, text);
}

function applyResponseItem(m: TranscriptModel, p: Obj, at: string | null): void {
	switch (p.type) {
		case 'message': {
			// Injected context (environment, instructions) arrives as user messages made of one tag.
			if (p.role === 'user') {
				const { text, images } = userContent(p.content);
				return message(m, 'user', text, 'response', at, images);
			}
			if (p.role === 'assistant') return message(m, 'agent', toolResultText(p.content), 'response', at);
			return;
		}
		case 'custom_tool_call': {
			const input = str(p.input).trim();
			const cmd = execCommandFromScript(input);
			const id = str(p.call_id);
			if (str(p.name) === 'apply_patch' && !cmd) return applyPatchText(m, input, at, id);
			const index = pushItem(m, at, {
				kind: 'run',
				command: cmd ?? input,
				note: cmd ? '' : str(p.name),
				output: '',
				ok: null,
				done: false
			});
			return register(m, id, index);
		}
		case 'custom_tool_call_output':
		case 'function_call_output': {
			const text = toolResultText(outputOf(p.output));
			const id = str(p.call_id);
			return applyToolResult(m, id, text, m.edits.has(id) ? patchRefused(text) : abortedOutput(text));
		}
		case 'function_call': {
			const args = parseToolArgs(p.arguments);
			const command = commandFromArgs(args);
			const id = str(p.call_id);
			const name = str(p.name);
			if (stepOf(m, id) !== undefined) return;
			const patch = /^apply_patch\s*<<\s*['"]?(\w+)['"]?\n([\s\S]*)$/.exec(command);
			if (patch) {
				markStep(m, id, -1);
				return applyPatchText(m, patch[2], at, id);
			}
			if (command) {
				const index = pushItem(m, at, { kind: 'run', command, note: str(args.workdir), output: '', ok: null, done: false });
				markStep(m, id, index);
				return register(m, id, index);
			}
			if (name === 'apply_patch' && str(args.input)) return applyPatchText(m, str(args.input), at, id);
			if (IGNORED_TOOLS.has(name)) return;
			const index = pushTrace(m, at, name === 'view_image' ? 'view image' : name, argSummary(args));
			markStep(m, id, index);
			return register(m, id, index);
		}
		case 'tool_search_call':
			pushTrace(m, at, 'tool search', str(obj(p.arguments).query));
			return;
	}
}

/**
 * The text of a user message without the markup codex wraps around an attached image
 * (`<image name=[Image #1] path="…">` … `</image>`), and the paths of those images.
 */
function userContent(content: unknown): { text: string; images: string[] } {
	if (!Array.isArray(content)) return { text: toolResultText(content), images: [] };
	const images: string[] = [];
	const parts = content.filter(isObj).filter((c) => {
		const text = str(c.text);
		if (/^<image\b[^>]*>$/.test(text.trim())) {
			const path = /\bpath="([^"]*)"/.exec(text)?.[1];
			if (path) images.push(path);
			return false;
		}
		return text.trim() !== '</image>';
	});
	return { text: toolResultText(parts), images };
}

/** A command codex stopped when the user interrupted the turn: it reports no exit status. */
function abortedOutput(text: string): boolean {
	return /^aborted by user\s*$/m.test(text) && !/^Process exited with code /m.test(text);
}

/** Some tool outputs arrive as `{ output: "…" }` rather than as the text itself. */
function outputOf(v: unknown): unknown {
	return isObj(v) && 'output' in v ? v.output : v;
}

function register(m: TranscriptModel, id: string, index: number): void {
	if (index < 0 || !id) return;
	m.pending.set(id, index);
	m.open.add(id);
}

/**
 * Whether a patch's result says it was not applied. codex reports a patch it applied as
 * "Success. Updated the following files:" (or with exit code 0); anything else, such as
 * "unsupported call: apply_patch" for a tool it does not offer or "apply_patch verification
 * failed: …", left the files as they were. An empty result claims nothing.
 */
export function patchRefused(text: string): boolean {
	if (!text.trim()) return false;
	return (
		!/^Success\. Updated the following files/m.test(text) &&
		!/(?:^Exit code: |^Process exited with code |"exit_code"\s*:\s*)0\b/m.test(text)
	);
}

function patchError(p: Obj): string {
	return stripToolErrorTags(str(p.stderr) || str(p.stdout));
}

/** `failed`: the patch was not applied, for this reason. */
function applyPatch(m: TranscriptModel, changes: unknown, at: string | null, failed: string | null = null): void {
	if (!isObj(changes)) return;
	for (const [path, change] of Object.entries(changes)) {
		if (!isObj(change)) continue;
		const diff = str(change.unified_diff);
		const index = diff
			? pushChange(m, at, path, parseUnifiedDiff(diff))
			: pushEdit(m, at, path, '', str(change.content).replace(/\n$/, ''));
		const item = m.items[index];
		if (failed !== null && item?.kind === 'change') {
			item.failed = true;
			item.output = failed.slice(0, LIMITS.runOutput);
		}
	}
}

/** `apply_patch` input ("*** Update File: path" sections) shown as the file changes it makes. */
function applyPatchText(m: TranscriptModel, patch: string, at: string | null, id: string): void {
	let path = '';
	let diff: DiffLine[] = [];
	// Each file's change waits for the call's result, which says whether the patch was applied.
	const flush = () => {
		if (path) addEdit(m, id, pushChange(m, at, path, diff));
		path = '';
		diff = [];
	};
	for (const line of patch.split('\n')) {
		const head = /^\*\*\* (?:Add|Update|Delete) File: (.+)$/.exec(line);
		if (head) {
			flush();
			path = head[1].trim();
		} else if (line.startsWith('*** End Patch')) flush();
		else if (!path || line.startsWith('***') || line.startsWith('@@')) continue;
		else if (line.startsWith('+')) diff.push({ sign: '+', text: line.slice(1) });
		else if (line.startsWith('-')) diff.push({ sign: '-', text: line.slice(1) });
		else diff.push({ sign: ' ', text: line.replace(/^ /, '') });
	}
	flush();
	if (id) m.open.add(id);
}

export function parseUnifiedDiff(text: string): DiffLine[] {
	const out: DiffLine[] = [];
	for (const line of text.split('\n')) {
		if (line.startsWith('+++') || line.startsWith('---') || line.startsWith('@@')) continue;
		if (line.startsWith('+')) out.push({ sign: '+', text: line.slice(1) });
		else if (line.startsWith('-')) out.push({ sign: '-', text: line.slice(1) });
		else out.push({ sign: ' ', text: line.replace(/^ /, '') });
	}
	return out;
}

export function execCommandFromScript(input: string): string | null {
	const call = /tools\.exec_command\s*\(/.exec(input);
	if (!call) return null;
	const rest = input.slice(call.index + call[0].length);
	const key = /(?:cmd|'cmd'|"cmd")\s*:\s*"/.exec(rest);
	if (!key) return null;
	let out = '';
	for (let i = key.index + key[0].length; i < rest.length; i++) {
		const c = rest[i];
		if (c === '"') return out.trim() || null;
		if (c === '\\' && i + 1 < rest.length) {
			const n = rest[++i];
			out += n === 'n' ? '\n' : n === 't' ? '\t' : n;
		} else out += c;
	}
	return null;
}

/** A tool call's arguments as an object: an object as it came, JSON text parsed, else none. */
export function parseToolArgs(value: unknown): Obj {
	if (isObj(value)) return value;
	if (typeof value === 'string') {
		try {
			return obj(JSON.parse(value));
		} catch {
			// Arguments cut short or not JSON: the call is still shown, by its name alone.
			return {};
		}
	}
	return {};
}

export function commandFromArgs(args: Obj): string {
	const text = str(args.cmd).trim() || str(args.command).trim();
	if (text) return text;
	if (Array.isArray(args.command))
		return args.command
			.filter((c) => typeof c === 'string')
			.join(' ')
			.trim();
	return '';
}

function argSummary(args: Obj): string {
	const first = ['path', 'file_path', 'query', 'pattern', 'name'].map((k) => str(args[k])).find(Boolean);
	if (!first) return '';
	return first.length > 80 ? `${first.slice(0, 80)}…` : shortPath(first);
}
