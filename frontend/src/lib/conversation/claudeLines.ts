// One claude transcript record at a time. claude writes one record per content block, so a single
// assistant message arrives as several records that each add their own items.
import {
	type Obj,
	type TranscriptModel,
	LIMITS,
	addEdit,
	applyToolResult,
	atOf,
	cleanUserText,
	closePendingCalls,
	isObj,
	obj,
	parseQuestions,
	pushAgentText,
	pushEdit,
	pushItem,
	pushNote,
	pushTrace,
	pushUser,
	shortPath,
	str,
	stripAnsiColors,
	toolResultText
} from './transcriptItems';

const INTERRUPTED = '[Request interrupted by user';

export function applyClaudeLine(m: TranscriptModel, rec: Obj): void {
	if (rec.isSidechain === true || rec.isMeta === true) return;
	const at = atOf(rec);
	if (rec.type === 'system') return applySystem(m, rec, at);
	// Newer claude writes each tool call as it starts, before the assistant record that holds it.
	if (rec.type === 'call-started') return applyToolUse(m, { id: rec.toolUseId, name: rec.name, input: rec.input }, at, STARTED);
	if (rec.type !== 'user' && rec.type !== 'assistant') return;
	if (!isObj(rec.message)) return;
	const content = rec.message.content;
	if (rec.type === 'user') {
		// The summary written after a compaction is the agent's recap, never something the user typed.
		if (rec.isCompactSummary === true) return;
		if (typeof content === 'string') return applyUserText(m, rec, content, at);
		if (Array.isArray(content)) return applyUserList(m, content, at);
		return;
	}
	if (!Array.isArray(content)) return;
	for (const el of content) {
		if (!isObj(el)) continue;
		if (el.type === 'text') pushAgentText(m, at, str(el.text));
		else if (el.type === 'tool_use') applyToolUse(m, el, at, RECORDED);
	}
}

function applySystem(m: TranscriptModel, rec: Obj, at: string | null): void {
	if (rec.subtype === 'compact_boundary') return pushNote(m, at, 'compacted');
	// Newer claude files record the user's slash commands and their output as system records.
	if (rec.subtype === 'local_command' && typeof rec.content === 'string') applyCommandText(m, rec.content, at);
}

/** Answers whether the text was a slash command or its output. */
function applyCommandText(m: TranscriptModel, content: string, at: string | null): boolean {
	const name = /<command-name>([\s\S]*?)<\/command-name>/.exec(content);
	if (name) {
		newTurn(m);
		m.run += 1;
		const args = /<command-args>([\s\S]*?)<\/command-args>/.exec(content);
		m.lastCmd = pushItem(m, at, {
			kind: 'cmd',
			name: name[1].trim(),
			args: args ? args[1].trim() : '',
			output: '',
			done: false
		});
		return true;
	}
	const stdout = /<local-command-stdout>([\s\S]*?)<\/local-command-stdout>/.exec(content);
	if (stdout) {
		const cmd = m.items[m.lastCmd];
		if (cmd && cmd.kind === 'cmd' && !cmd.done) {
			cmd.output = stripAnsiColors(stdout[1]).trim().slice(0, LIMITS.runOutput);
			cmd.done = true;
		}
		return true;
	}
	return false;
}

function applyUserText(m: TranscriptModel, rec: Obj, content: string, at: string | null): void {
	if (applyCommandText(m, content, at)) return;
	const origin = rec.origin;
	if (isObj(origin) && str(origin.kind) && origin.kind !== 'human') return;
	if (content.trim().startsWith(INTERRUPTED)) return abort(m, at);
	const text = cleanUserText(content);
	if (!text) return;
	newTurn(m);
	pushUser(m, at, text);
}

// A turn of the user's ends what came before: calls still open are closed, and a record of a
// call from an earlier turn no longer finds its step (so a conversation read from a turn on is
// the same as one read from its start).
function newTurn(m: TranscriptModel): void {
	closePendingCalls(m);
	m.steps.clear();
}

function applyUserList(m: TranscriptModel, content: unknown[], at: string | null): void {
	for (const el of content) {
		if (!isObj(el)) continue;
		if (el.type === 'tool_result') {
			applyToolResult(m, str(el.tool_use_id), toolResultText(el.content), el.is_error === true);
		} else if (el.type === 'text' && str(el.text).trim().startsWith(INTERRUPTED)) {
			abort(m, at);
		}
	}
}

/** The user stopped the agent: whatever it was still running ends here. */
function abort(m: TranscriptModel, at: string | null): void {
	closePendingCalls(m);
	pushNote(m, at, 'aborted');
}

// Which of a call's two records made its step (the model's `steps` map, by call id).
const STARTED = -2;
const RECORDED = -1;

// A call is made into its step once, by whichever of its two records comes first: the other one
// is skipped. Records of one kind are taken as they come.
function applyToolUse(m: TranscriptModel, el: Obj, at: string | null, source: typeof STARTED | typeof RECORDED): void {
	const name = str(el.name);
	const id = str(el.id);
	const input = obj(el.input);
	if (id) {
		const made = m.steps.get(id);
		if (made !== undefined && made !== source) return;
		m.steps.set(id, source);
		m.open.add(id);
	}
	switch (name) {
		case 'Bash':
			return register(
				m,
				id,
				pushItem(m, at, {
					kind: 'run',
					command: str(input.command).trim(),
					note: str(input.description),
					output: '',
					ok: null,
					done: false
				})
			);
		case 'Edit':
		case 'MultiEdit':
		case 'NotebookEdit':
			return addEdit(
				m,
				id,
				pushEdit(
					m,
					at,
					str(input.file_path) || str(input.notebook_path),
					str(input.old_string) || str(input.old_source),
					str(input.new_string) || str(input.new_source)
				)
			);
		case 'Write':
			return addEdit(m, id, pushEdit(m, at, str(input.file_path), '', str(input.content)));
		case 'TodoWrite':
			return register(m, id, todoTrace(m, input, at));
		case 'ExitPlanMode':
			// The plan is what the agent proposes, so it reads as the agent's own text.
			if (str(input.plan).trim()) return pushAgentText(m, at, str(input.plan));
			break;
		case 'AskUserQuestion': {
			const questions = parseQuestions(input.questions);
			if (questions.length) {
				return register(m, id, pushItem(m, at, { kind: 'ask', questions, done: false, chosen: [] }));
			}
			const first = Array.isArray(input.questions) ? input.questions[0] : undefined;
			return register(m, id, genericTrace(m, name, input, at, isObj(first) ? str(first.question) : undefined));
		}
	}
	register(m, id, genericTrace(m, name, input, at));
}

/** A call whose result is still to come completes the item at `index` when it does. */
function register(m: TranscriptModel, id: string, index: number): void {
	if (index >= 0 && id) m.pending.set(id, index);
}

function todoTrace(m: TranscriptModel, input: Obj, at: string | null): number {
	const todos = Array.isArray(input.todos) ? input.todos.filter(isObj).filter((t) => str(t.content)) : [];
	const mark = (s: unknown) => (s === 'completed' ? '☑' : s === 'in_progress' ? '◐' : '☐');
	const lines = todos.map((t) => `${mark(t.status)} ${str(t.content)}`);
	const current = todos.find((t) => t.status === 'in_progress');
	const detail = current ? str(current.content) : (lines[0] ?? '');
	return pushTrace(m, at, 'TodoWrite', detail, lines.length ? { output: lines.join('\n') } : {});
}

function genericTrace(m: TranscriptModel, name: string, input: Obj, at: string | null, detailOverride?: string): number {
	const path = str(input.file_path) || str(input.notebook_path) || str(input.path);
	const url = str(input.url);
	const detail =
		detailOverride ?? (url || (path ? shortPath(path) : '') || str(input.pattern) || str(input.query) || str(input.description));
	return pushTrace(m, at, toolLabel(name), detail, { path, url });
}

export function toolLabel(name: string): string {
	if (!name.startsWith('mcp__')) return name;
	const parts = name.split('__').filter(Boolean);
	const server = (parts[1] ?? '').replace(/^claude_ai_/, '').replace(/_/g, ' ');
	const tool = parts.slice(2).join(' ').replace(/[-_]/g, ' ');
	return tool ? `${server} · ${tool}` : server;
}
