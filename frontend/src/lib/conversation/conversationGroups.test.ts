import { describe, expect, it } from 'vitest';
import { compactGroup, dayOf, groupConversation, pendingNeedsToday, traceTarget, workSummaryText } from './conversationGroups';
import { createTranscriptModel, ingestTranscriptLines, type Item, type TraceItem } from './transcriptModel';

const at = (min: number) => new Date(Date.UTC(2026, 0, 5, 10, min)).toISOString();
function items(lines: object[]): Item[] {
	const m = createTranscriptModel();
	ingestTranscriptLines(
		m,
		'claude',
		lines.map((l) => JSON.stringify(l))
	);
	return m.items;
}
const user = (text: string, min = 0) => ({ type: 'user', timestamp: at(min), message: { content: text } });
const say = (text: string, min = 0) => ({ type: 'assistant', timestamp: at(min), message: { content: [{ type: 'text', text }] } });
const bash = (id: string, command: string) => ({
	type: 'assistant',
	timestamp: at(0),
	message: { content: [{ type: 'tool_use', id, name: 'Bash', input: { command } }] }
});
const result = (id: string, content: string, is_error = false) => ({
	type: 'user',
	timestamp: at(0),
	message: { content: [{ type: 'tool_result', tool_use_id: id, content, is_error }] }
});

describe('conversation groups', () => {
	it('puts each user message alone and gathers a turn’s work into blocks', () => {
		const groups = groupConversation(items([user('go'), say('first'), bash('a', 'ls'), result('a', 'x'), bash('b', 'pwd'), say('done')]));
		expect(groups.map((g) => g.role)).toEqual(['user', 'agent']);
		const agent = groups[1];
		expect(agent.role === 'agent' && agent.blocks.map((b) => b.kind)).toEqual(['item', 'work', 'item']);
		expect(agent.role === 'agent' && agent.blocks[1].kind === 'work' && agent.blocks[1].list.length).toBe(2);
	});

	// The view keeps one open-or-closed state per key: opening a block must not open its first command.
	it('gives a work block a key of its own, apart from its first item', () => {
		const [, agent] = groupConversation(items([user('go'), bash('a', 'ls'), result('a', 'x')]));
		const block = agent.role === 'agent' ? agent.blocks[0] : null;
		expect(block?.kind === 'work' && block.key).not.toBe(block?.kind === 'work' && block.list[0].id);
	});

	it('keeps the group objects whose items did not change', () => {
		const m = createTranscriptModel();
		ingestTranscriptLines(
			m,
			'claude',
			[user('one'), say('a'), user('two')].map((l) => JSON.stringify(l))
		);
		const before = groupConversation([...m.items]);
		ingestTranscriptLines(m, 'claude', [JSON.stringify(say('b'))]);
		const after = groupConversation([...m.items], before);
		expect(after.slice(0, 3)).toEqual(before);
		expect(after[0]).toBe(before[0]);
		expect(after[1]).toBe(before[1]);
		expect(after).toHaveLength(4);
	});

	it('keeps the unchanged blocks of a turn that grew', () => {
		const m = createTranscriptModel();
		ingestTranscriptLines(
			m,
			'claude',
			[user('go'), say('a'), bash('a', 'ls'), result('a', 'x'), say('b')].map((l) => JSON.stringify(l))
		);
		const before = groupConversation([...m.items]);
		const from = m.items.length;
		ingestTranscriptLines(
			m,
			'claude',
			[bash('c', 'pwd'), say('c')].map((l) => JSON.stringify(l))
		);
		const after = groupConversation([...m.items], before, from);
		const [was, now] = [before[1], after[1]];
		if (was.role !== 'agent' || now.role !== 'agent') throw new Error('expected agent turns');
		expect(now).not.toBe(was);
		expect(now.blocks).toHaveLength(5);
		was.blocks.forEach((b, i) => expect(now.blocks[i]).toBe(b));
		expect(after).toEqual(groupConversation([...m.items]));
	});

	// A long conversation grows by appended lines and by calls completed later in place; built
	// from the first changed item on, the groups must equal those built from nothing.
	it.each([
		{ name: 'a line of the same turn', next: [say('more')] },
		{ name: 'a new turn', next: [user('three'), say('c')] },
		{ name: 'the result of an earlier call', next: [result('a', 'late')] }
	])('regroups from the change on: $name', ({ next }) => {
		const m = createTranscriptModel();
		ingestTranscriptLines(
			m,
			'claude',
			[user('one'), say('a'), user('two'), bash('a', 'ls'), say('b')].map((l) => JSON.stringify(l))
		);
		const first = [...m.items];
		const before = groupConversation(first);
		const pending = [...m.pending.values()];
		ingestTranscriptLines(
			m,
			'claude',
			next.map((l) => JSON.stringify(l))
		);
		// As the feed hands them over: calls that were open are fresh copies.
		const now = m.items.map((item, i) => (pending.includes(i) ? { ...item } : item));
		const from = Math.min(first.length, ...pending);
		const after = groupConversation(now, before, from);
		expect(after).toEqual(groupConversation(now));
		expect(after[0]).toBe(before[0]);
	});

	it.each<[string, number, boolean]>([
		['four minutes apart share a head', 4, true],
		['six minutes apart get their own', 6, false]
	])('two user messages %s', (_name, gap, compact) => {
		const [a, b] = groupConversation(items([user('one', 0), user('two', gap)]));
		expect(compactGroup(a, b, false)).toBe(compact);
	});

	it('summarises work, ending with the failed count when a command failed', () => {
		const t = (key: string, p?: Record<string, string | number>) => `${key}${p ? JSON.stringify(p) : ''}`;
		const plural = (n: number, one: string) => `${n} ${one}`;
		const [, agent] = groupConversation(
			items([user('go'), bash('a', 'ls'), result('a', 'boom', true), bash('b', 'pwd'), result('b', 'ok')])
		);
		const block = agent.role === 'agent' && agent.blocks[0].kind === 'work' ? agent.blocks[0].list : [];
		expect(workSummaryText(block, t, plural)).toEqual({ text: '2 convStepOne · 2 convRunOne · 1 convFailedOne', failed: true });
	});

	// An edit whose result is an error did not happen: it edited no file and counts as failed.
	const edit = (id: string, path: string) => ({
		type: 'assistant',
		timestamp: at(0),
		message: { content: [{ type: 'tool_use', id, name: 'Edit', input: { file_path: path, old_string: 'a', new_string: 'b' } }] }
	});
	it.each<[string, object[], { text: string; failed: boolean }]>([
		[
			'an edit that took',
			[edit('e', '/p/app.py'), result('e', 'updated')],
			{ text: '1 convStepOne · convEdited app.py +1 −1', failed: false }
		],
		[
			'a refused edit',
			[edit('e', '/p/app.py'), result('e', 'String to replace not found', true)],
			{ text: '1 convStepOne · 1 convFailedOne', failed: true }
		],
		[
			'a refused edit beside one that took and a command',
			[edit('e', '/p/app.py'), result('e', 'no', true), edit('f', '/p/b.py'), result('f', 'ok'), bash('g', 'ls'), result('g', 'x')],
			{ text: '3 convStepOne · convEdited b.py +1 −1 · 1 convRunOne · 1 convFailedOne', failed: true }
		],
		// Asked, not done: the agent waits at its permission prompt for the user's answer.
		[
			'an edit whose result is still to come',
			[edit('e', '/p/app.py')],
			{ text: '1 convStepOne · convWantsEdit app.py +1 −1', failed: false }
		],
		['a command still running', [bash('a', 'sleep 60')], { text: '1 convStepOne · 1 convRunOne · convRunning', failed: false }],
		[
			'a failed command beside one still running',
			[bash('a', 'false'), result('a', 'no', true), bash('b', 'sleep 60')],
			{ text: '2 convStepOne · 2 convRunOne · 1 convFailedOne · convRunning', failed: true }
		]
	])('summarises %s', (_name, lines, want) => {
		const t = (key: string) => key;
		const plural = (n: number, one: string) => `${n} ${one}`;
		const [, agent] = groupConversation(items([user('go'), ...lines]));
		const block = agent.role === 'agent' && agent.blocks[0].kind === 'work' ? agent.blocks[0].list : [];
		expect(workSummaryText(block, t, plural)).toEqual(want);
	});
});

describe('the local day of a timestamp', () => {
	// Each zone gets its own dates, so days remembered under one zone are not read under another.
	it.each([
		['Asia/Kolkata', '2026-02-03', ['18:29:59Z', '18:30:00Z', '18:30:59.250Z']],
		['Asia/Kathmandu', '2026-02-04', ['18:14:59Z', '18:15:00Z']],
		['America/St_Johns', '2026-02-05', ['03:29:59Z', '03:30:00Z']],
		['UTC', '2026-02-06', ['23:59:59Z', '00:00:00Z']]
	])('in %s the day turns at the zone’s own midnight', (zone, date, times) => {
		const saved = process.env.TZ;
		process.env.TZ = zone;
		try {
			for (const time of times) {
				const stamp = `${date}T${time}`;
				const d = new Date(stamp);
				expect(dayOf(stamp), stamp).toBe(`${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`);
			}
			expect(dayOf(`${date}T12:00:00+05:30`)).not.toBe('');
			expect(['', 'not a date'].map((s) => dayOf(s))).toEqual(['', '']);
		} finally {
			process.env.TZ = saved;
		}
	});
});

describe('trace targets and the day of pending messages', () => {
	const trace = (extra: Partial<TraceItem>): TraceItem => ({
		id: 'i1',
		at: null,
		run: 1,
		kind: 'trace',
		label: 'WebFetch',
		detail: 'd',
		...extra
	});
	it.each<[string, Partial<TraceItem>, ReturnType<typeof traceTarget>]>([
		['a file', { path: '/p/a.ts', url: 'https://x.dev' }, { path: '/p/a.ts' }],
		['a web page', { url: 'https://x.dev/a?b=1' }, { url: 'https://x.dev/a?b=1' }],
		['plain http', { url: 'http://127.0.0.1:8080/' }, { url: 'http://127.0.0.1:8080/' }],
		['a script address', { url: 'javascript:alert(1)' }, null],
		['a data address', { url: 'data:text/html,<b>x</b>' }, null],
		['a file address', { url: 'file:///etc/passwd' }, null],
		['an address with a hidden override', { url: 'https://x.dev/\u202efdp.exe' }, null],
		['nothing', {}, null]
	])('%s', (_name, extra, target) => {
		expect(traceTarget(trace(extra))).toEqual(target);
	});

	it.each<[string, string | undefined, number, boolean]>([
		['nothing pending', 'x', 0, false],
		['the last group is of today', dayOf(new Date(2026, 0, 5, 9).toISOString()), 1, false],
		['the last group is of yesterday', dayOf(new Date(2026, 0, 4, 23).toISOString()), 1, true],
		['no group yet', undefined, 2, true]
	])('%s', (_name, lastDay, pending, needed) => {
		expect(pendingNeedsToday(lastDay, pending, new Date(2026, 0, 5, 10))).toBe(needed);
	});
});
