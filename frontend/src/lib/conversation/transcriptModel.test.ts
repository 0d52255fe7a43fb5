import { describe, expect, it } from 'vitest';
import {
	type Item,
	createTranscriptModel,
	imageRefs,
	ingestTranscriptLines,
	splitCodeFences,
	toolLabel,
	workSummary
} from './transcriptModel';

const J = (v: unknown) => JSON.stringify(v);
const T = '2026-01-01T00:00:00Z';

function ingest(agent: string, lines: unknown[]): Item[] {
	const m = createTranscriptModel();
	ingestTranscriptLines(
		m,
		agent,
		lines.map((l) => (typeof l === 'string' ? l : J(l)))
	);
	return m.items;
}
/** The parts of each item a table row states; ids, times and runs are checked separately. */
function shape(items: Item[]): unknown[] {
	return items.map((it) => {
		const { id: _i, at: _a, run: _r, ...rest } = it;
		return rest;
	});
}

const user = (content: unknown, extra = {}) => ({ type: 'user', timestamp: T, message: { role: 'user', content }, ...extra });
const assistant = (content: unknown[]) => ({ type: 'assistant', timestamp: T, message: { role: 'assistant', content } });
const toolUse = (name: string, input: unknown, id = 'c1') => assistant([{ type: 'tool_use', id, name, input }]);
const toolResult = (content: unknown, is_error = false, id = 'c1') => user([{ type: 'tool_result', tool_use_id: id, content, is_error }]);

describe('claude records', () => {
	it.each<[string, unknown[], unknown[]]>([
		['user text', [user('hello')], [{ kind: 'user', text: 'hello' }]],
		[
			'user text with images',
			[user('see ./shots/a.png and /tmp/b.JPG')],
			[{ kind: 'user', text: 'see ./shots/a.png and /tmp/b.JPG', refs: ['./shots/a.png', '/tmp/b.JPG'] }]
		],
		['only a reminder', [user('<system-reminder>x</system-reminder>')], []],
		['sidechain and meta', [user('a', { isSidechain: true }), user('b', { isMeta: true })], []],
		['compact summary is not the user', [user('This session is being continued…', { isCompactSummary: true })], []],
		['non-human origin', [user('hook text', { origin: { kind: 'hook' } })], []],
		[
			'agent text and code',
			[
				assistant([
					{ type: 'text', text: 'intro\n```TS\nx' },
					{ type: 'thinking', thinking: 'hm' }
				])
			],
			[
				{ kind: 'say', text: 'intro' },
				{ kind: 'code', lang: 'ts', text: 'x' }
			]
		],
		[
			'bash failing',
			[toolUse('Bash', { command: ' ls ', description: 'list' }), toolResult('<tool_use_error>nope</tool_use_error>', true)],
			[{ kind: 'run', command: 'ls', note: 'list', output: 'nope', ok: false, done: true }]
		],
		[
			'bash without exit line',
			[toolUse('Bash', { command: 'ls' }), toolResult([{ type: 'text', text: 'a' }])],
			[{ kind: 'run', command: 'ls', note: '', output: 'a', ok: true, done: true }]
		],
		[
			// Until its result comes the edit is only asked for (claude may be at its permission prompt).
			'edit',
			[toolUse('Edit', { file_path: '/p/a.ts', old_string: 'a', new_string: 'b\nc' })],
			[
				{
					kind: 'change',
					path: '/p/a.ts',
					added: 2,
					removed: 1,
					diff: [
						{ sign: '-', text: 'a' },
						{ sign: '+', text: 'b' },
						{ sign: '+', text: 'c' }
					],
					asked: true
				}
			]
		],
		[
			'edit with its result',
			[toolUse('Edit', { file_path: '/p/a.ts', old_string: 'a', new_string: 'b' }), toolResult('updated')],
			[
				{
					kind: 'change',
					path: '/p/a.ts',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'a' },
						{ sign: '+', text: 'b' }
					]
				}
			]
		],
		[
			'read twice collapses',
			[toolUse('Read', { file_path: '/p/src/a.ts' }), toolUse('Read', { file_path: '/p/src/a.ts' }, 'c2')],
			[{ kind: 'trace', label: 'Read', detail: 'src/a.ts', path: '/p/src/a.ts' }]
		],
		[
			'todos',
			[toolUse('TodoWrite', { todos: [{ content: 'one', status: 'completed' }, { content: 'two', status: 'in_progress' }, 7] })],
			[{ kind: 'trace', label: 'TodoWrite', detail: 'two', output: '☑ one\n◐ two' }]
		],
		['plan as agent text', [toolUse('ExitPlanMode', { plan: 'Step 1' })], [{ kind: 'say', text: 'Step 1' }]],
		[
			'sub-agent result as its output',
			[toolUse('Task', { description: 'look' }), toolResult([{ type: 'text', text: 'found it' }])],
			[{ kind: 'trace', label: 'Task', detail: 'look', output: 'found it' }]
		],
		[
			'question answered',
			[
				toolUse('AskUserQuestion', { questions: [{ question: 'Which?', header: 'H', options: [{ label: 'A' }, { nolabel: 1 }] }] }),
				toolResult('User has answered: "Which?"="A". Go on')
			],
			[
				{
					kind: 'ask',
					questions: [{ question: 'Which?', header: 'H', multiSelect: false, options: [{ label: 'A', description: '' }] }],
					done: true,
					chosen: [{ question: 'Which?', answer: 'A' }]
				}
			]
		],
		[
			'slash command in user text',
			[
				user('<command-name>/model</command-name><command-args> x </command-args>'),
				user('<local-command-stdout>Kept \u001b[1mDefault\u001b[22m</local-command-stdout>')
			],
			[{ kind: 'cmd', name: '/model', args: 'x', output: 'Kept Default', done: true }]
		],
		[
			'slash command as system records',
			[
				{ type: 'system', subtype: 'local_command', content: '<command-name>/cost</command-name>\n<command-args></command-args>' },
				{ type: 'system', subtype: 'local_command', content: '<local-command-stdout>$0</local-command-stdout>' }
			],
			[{ kind: 'cmd', name: '/cost', args: '', output: '$0', done: true }]
		],
		['compact boundary', [{ type: 'system', subtype: 'compact_boundary' }], [{ kind: 'note', text: 'compacted' }]],
		[
			'interrupt closes the pending run',
			[toolUse('Bash', { command: 'sleep 9' }), user([{ type: 'text', text: '[Request interrupted by user for tool use]' }])],
			[
				{ kind: 'run', command: 'sleep 9', note: '', output: '', ok: null, done: true },
				{ kind: 'note', text: 'aborted' }
			]
		],
		['mcp label', [toolUse('mcp__claude_ai_Linear__list_issues', {})], [{ kind: 'trace', label: 'Linear · list issues', detail: '' }]]
	])('%s', (_name, lines, expected) => {
		expect(shape(ingest('claude', lines))).toEqual(expected);
	});

	it('a new user message marks a pending run done with ok unknown, and raises the turn', () => {
		const items = ingest('claude', [user('a'), toolUse('Bash', { command: 'ls' }), user('b')]);
		expect(items.map((i) => [i.kind, i.run])).toEqual([
			['user', 1],
			['run', 1],
			['user', 2]
		]);
		expect(items[1]).toMatchObject({ done: true, ok: null });
		expect(items.map((i) => i.id)).toEqual(['i1', 'i2', 'i3']);
	});

	it('a Write of 1,000 lines counts them all and keeps 240 diff lines', () => {
		const content = Array.from({ length: 1000 }, (_, i) => `l${i}`).join('\n');
		const [change] = ingest('claude', [toolUse('Write', { file_path: '/a', content })]);
		expect(change).toMatchObject({ kind: 'change', added: 1000, removed: 0 });
		expect(change.kind === 'change' && change.diff.length).toBe(240);
	});

	it('an Edit past the diff limit counts both sides whole and keeps the removed lines first', () => {
		const text = (n: number, p: string) => Array.from({ length: n }, (_, i) => `${p}${i}`).join('\n');
		const [change] = ingest('claude', [
			toolUse('Edit', { file_path: '/a', old_string: text(200, 'o'), new_string: `${text(100, 'n')}\n` })
		]);
		expect(change).toMatchObject({ kind: 'change', added: 101, removed: 200 });
		const diff = change.kind === 'change' ? change.diff : [];
		expect([diff.length, diff[199], diff[200], diff[239]]).toEqual([
			240,
			{ sign: '-', text: 'o199' },
			{ sign: '+', text: 'n0' },
			{ sign: '+', text: 'n39' }
		]);
	});
});

const codex = (type: string, payload: unknown) => ({ timestamp: T, type, payload });
const completed = (item: unknown) => codex('event_msg', { type: 'item_completed', item });
const resp = (role: string, text: string) =>
	codex('response_item', { type: 'message', role, content: [{ type: role === 'user' ? 'input_text' : 'output_text', text }] });

describe('codex records', () => {
	it.each<[string, unknown[], unknown[]]>([
		[
			'completed messages',
			[completed({ type: 'UserMessage', content: [{ type: 'text', text: 'hi' }] }), completed({ type: 'AgentMessage', text: 'hello' })],
			[
				{ kind: 'user', text: 'hi' },
				{ kind: 'say', text: 'hello' }
			]
		],
		[
			'response messages as fallback, context skipped',
			[resp('user', '<environment_context>\n<cwd>/p</cwd>\n</environment_context>'), resp('user', 'fix it'), resp('assistant', 'done')],
			[
				{ kind: 'user', text: 'fix it' },
				{ kind: 'say', text: 'done' }
			]
		],
		[
			'one message from both families shows once, either order',
			[
				resp('user', 'a'),
				completed({ type: 'UserMessage', text: 'a' }),
				codex('event_msg', { type: 'agent_message', message: 'b' }),
				resp('assistant', 'b')
			],
			[
				{ kind: 'user', text: 'a' },
				{ kind: 'say', text: 'b' }
			]
		],
		[
			'reasoning',
			[completed({ type: 'Reasoning', summary: [{ type: 'summary_text', text: 'Thinking\nmore' }] })],
			[{ kind: 'trace', label: 'reasoning', detail: 'Thinking', output: 'Thinking\nmore' }]
		],
		[
			'command execution',
			[completed({ type: 'CommandExecution', command: 'ls', exit_code: 2, aggregated_output: 'no such file', status: 'failed' })],
			[{ kind: 'run', command: 'ls', note: '', output: 'no such file', ok: false, done: true }]
		],
		[
			'aborted command is no success',
			[completed({ type: 'CommandExecution', command: 'sleep 9', exit_code: 0, aggregated_output: 'aborted by user' })],
			[{ kind: 'run', command: 'sleep 9', note: '', output: 'aborted by user', ok: false, done: true }]
		],
		[
			'file change',
			[completed({ type: 'FileChange', changes: { '/p/a.ts': { unified_diff: '--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n z' } } })],
			[
				{
					kind: 'change',
					path: '/p/a.ts',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'x' },
						{ sign: '+', text: 'y' },
						{ sign: ' ', text: 'z' }
					]
				}
			]
		],
		// One compaction is written as `compacted` and a finished item (codex 0.104: an event).
		[
			'compactions, one note each',
			[
				codex('compacted', { message: '' }),
				completed({ type: 'ContextCompaction' }),
				codex('event_msg', { type: 'agent_message', message: 'x' }),
				codex('compacted', { message: '' }),
				codex('event_msg', { type: 'context_compacted' })
			],
			[
				{ kind: 'note', text: 'compacted' },
				{ kind: 'say', text: 'x' },
				{ kind: 'note', text: 'compacted' }
			]
		],
		[
			'a call and its finished item in either order are one run',
			[
				codex('response_item', { type: 'function_call', name: 'exec_command', call_id: 'c1', arguments: J({ cmd: 'ls' }) }),
				completed({
					type: 'CommandExecution',
					id: 'c1',
					command: ['/bin/bash', '-lc', 'ls'],
					exit_code: 0,
					aggregated_output: 'a',
					duration: { secs: 1, nanos: 260_000_000 }
				}),
				codex('response_item', { type: 'function_call_output', call_id: 'c1', output: 'Process exited with code 0\nOutput:\na' }),
				completed({ type: 'CommandExecution', id: 'c2', command: ['/bin/bash', '-lc', 'false'], exit_code: 1, aggregated_output: '' }),
				codex('response_item', { type: 'function_call', name: 'exec_command', call_id: 'c2', arguments: J({ cmd: 'false' }) })
			],
			[
				{ kind: 'run', command: 'ls', note: '', output: 'a', ok: true, done: true, secs: 1.3 },
				{ kind: 'run', command: '/bin/bash -lc false', note: '', output: '', ok: false, done: true }
			]
		],
		[
			'interrupted output without an exit status failed',
			[
				codex('response_item', { type: 'function_call', name: 'exec_command', call_id: 'c', arguments: J({ cmd: 'sleep 9' }) }),
				codex('response_item', { type: 'function_call_output', call_id: 'c', output: 'Wall time: 1.7 seconds\naborted by user' })
			],
			[{ kind: 'run', command: 'sleep 9', note: '', output: 'Wall time: 1.7 seconds\naborted by user', ok: false, done: true }]
		],
		[
			'an image view from its call and its finished item',
			[
				codex('response_item', { type: 'function_call', name: 'view_image', call_id: 'v', arguments: J({ path: 'a.png' }) }),
				completed({ type: 'ImageView', id: 'v', path: 'file:///p/a.png' })
			],
			[{ kind: 'trace', label: 'view image', detail: 'a.png', path: '/p/a.png' }]
		],
		[
			'reasoning summary text',
			[completed({ type: 'Reasoning', summary_text: ['First', 'then'] })],
			[{ kind: 'trace', label: 'reasoning', detail: 'First', output: 'First\nthen' }]
		],
		[
			'function call with list command and its output',
			[
				codex('response_item', {
					type: 'function_call',
					name: 'shell',
					call_id: 'f1',
					arguments: J({ command: ['bash', '-lc', 'ls'], workdir: '/p' })
				}),
				codex('response_item', {
					type: 'function_call_output',
					call_id: 'f1',
					output: 'Process exited with code 1\nWall time: 0.25 seconds\nOutput:\nerr'
				})
			],
			[{ kind: 'run', command: 'bash -lc ls', note: '/p', output: 'err', ok: false, done: true, secs: 0.3 }]
		],
		[
			'exec script',
			[
				codex('response_item', {
					type: 'custom_tool_call',
					name: 'js',
					call_id: 'x',
					input: 'tools.exec_command({ cmd: "echo \\"a\\"\\nb" })'
				})
			],
			[{ kind: 'run', command: 'echo "a"\nb', note: '', output: '', ok: null, done: false }]
		],
		[
			'apply_patch input as changes',
			[
				codex('response_item', {
					type: 'custom_tool_call',
					name: 'apply_patch',
					call_id: 'p',
					input: '*** Begin Patch\n*** Update File: a.txt\n@@\n-old\n+new\n*** End Patch'
				})
			],
			[
				{
					kind: 'change',
					path: 'a.txt',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'old' },
						{ sign: '+', text: 'new' }
					],
					asked: true
				}
			]
		],
		// What codex answered decides whether a patch happened: its report of success keeps the
		// change, anything else marks it failed with codex's words.
		[
			'a patch codex reports applied',
			[
				codex('response_item', {
					type: 'custom_tool_call',
					name: 'apply_patch',
					call_id: 'p',
					input: '*** Begin Patch\n*** Add File: n.txt\n+one\n*** End Patch'
				}),
				codex('response_item', {
					type: 'custom_tool_call_output',
					call_id: 'p',
					output: J({ output: 'Success. Updated the following files:\nA n.txt\n', metadata: { exit_code: 0 } })
				})
			],
			[{ kind: 'change', path: 'n.txt', added: 1, removed: 0, diff: [{ sign: '+', text: 'one' }] }]
		],
		[
			'a patch whose result says it failed',
			[
				codex('response_item', {
					type: 'custom_tool_call',
					name: 'apply_patch',
					call_id: 'p',
					input: '*** Begin Patch\n*** Update File: a.txt\n@@\n-old\n+new\n*** Update File: b.txt\n@@\n-x\n+y\n*** End Patch'
				}),
				codex('response_item', {
					type: 'custom_tool_call_output',
					call_id: 'p',
					output: 'Exit code: 1\nOutput:\nerror: patch rejected by user'
				})
			],
			[
				{
					kind: 'change',
					path: 'a.txt',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'old' },
						{ sign: '+', text: 'new' }
					],
					failed: true,
					output: 'Exit code: 1\nOutput:\nerror: patch rejected by user'
				},
				{
					kind: 'change',
					path: 'b.txt',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'x' },
						{ sign: '+', text: 'y' }
					],
					failed: true,
					output: 'Exit code: 1\nOutput:\nerror: patch rejected by user'
				}
			]
		],
		[
			'a finished file change that failed',
			[
				completed({
					type: 'FileChange',
					id: 'c9',
					status: 'failed',
					stderr: 'permission denied',
					changes: { '/p/a.ts': { type: 'add', content: 'x\n' } }
				})
			],
			[
				{
					kind: 'change',
					path: '/p/a.ts',
					added: 1,
					removed: 0,
					diff: [{ sign: '+', text: 'x' }],
					failed: true,
					output: 'permission denied'
				}
			]
		],
		[
			'a patch event of older codex that failed',
			[
				codex('event_msg', {
					type: 'patch_apply_end',
					success: false,
					stderr: 'no such file',
					changes: { '/p/b.ts': { unified_diff: '@@\n-a\n+b' } }
				})
			],
			[
				{
					kind: 'change',
					path: '/p/b.ts',
					added: 1,
					removed: 1,
					diff: [
						{ sign: '-', text: 'a' },
						{ sign: '+', text: 'b' }
					],
					failed: true,
					output: 'no such file'
				}
			]
		],
		[
			'legacy events',
			[
				codex('event_msg', { type: 'user_message', message: 'go' }),
				codex('event_msg', { type: 'web_search_end', query: 'svelte' }),
				codex('event_msg', {
					type: 'mcp_tool_call_end',
					invocation: { server: 'fs', tool: 'read' },
					result: { Ok: { content: [{ text: 'data' }] } }
				}),
				codex('event_msg', { type: 'turn_aborted' })
			],
			[
				{ kind: 'user', text: 'go' },
				{ kind: 'trace', label: 'web', detail: 'svelte' },
				{ kind: 'trace', label: 'fs · read', detail: '', output: 'data' },
				{ kind: 'note', text: 'aborted' }
			]
		],
		[
			'ignored tools and metadata',
			[codex('session_meta', { id: 'x' }), codex('response_item', { type: 'function_call', name: 'write_stdin', arguments: '{}' })],
			[]
		]
	])('%s', (_name, lines, expected) => {
		expect(shape(ingest('codex', lines))).toEqual(expected);
	});
});

describe('messy lines', () => {
	it('skips each broken line alone and keeps its neighbours', () => {
		const lines = [
			J(user('first')),
			'not json',
			J(user('cut')).slice(0, 20),
			'[1,2]',
			'null',
			J({ type: 'progress', data: {} }),
			J({ type: 'user', message: 'not an object' }),
			J({
				type: 'assistant',
				message: {
					content: [
						{ type: 'tool_use', name: 42, id: [], input: 'x' },
						{ type: 'text', text: 5 }
					]
				}
			}),
			J(user({ weird: true })),
			J(user('second'))
		];
		const m = createTranscriptModel();
		ingestTranscriptLines(m, 'claude', lines);
		expect(m.items.filter((i) => i.kind === 'user').map((i) => i.kind === 'user' && i.text)).toEqual(['first', 'second']);
	});

	it('keeps hostile text as plain strings', () => {
		const evil = '<script>alert(1)</script> [x](javascript:alert(1)) \u001b[31m \u202e';
		const [say] = ingest('codex', [codex('event_msg', { type: 'agent_message', message: evil })]);
		expect(say).toMatchObject({ kind: 'say', text: evil.trim() });
	});

	it('ignores an agent it does not know', () => {
		expect(ingest('grok', [user('x')])).toEqual([]);
	});
});

describe('helpers', () => {
	it('splits fences: any fence closes, unclosed code is code', () => {
		expect(splitCodeFences('a\n```py\nx\n``` tail\nb')).toEqual([
			{ code: false, lang: '', text: 'a' },
			{ code: true, lang: 'py', text: 'x' },
			{ code: false, lang: '', text: 'b' }
		]);
	});
	it('caps image refs at six distinct paths', () => {
		const text = Array.from({ length: 8 }, (_, i) => `./i${i % 7}.png`).join(' ');
		expect(imageRefs(text)).toHaveLength(6);
		expect(imageRefs('(see a/b.gif) "c.png"')).toEqual(['a/b.gif']);
	});
	it('labels mcp tools', () => {
		expect(toolLabel('mcp__github')).toBe('github');
		expect(toolLabel('mcp__my_srv__do-it_now')).toBe('my srv · do it now');
	});
	it('summarises work', () => {
		const items = ingest('claude', [
			toolUse('Bash', { command: 'a' }),
			toolResult('x', true),
			toolUse('Bash', { command: 'b' }, 'c2'),
			toolUse('Edit', { file_path: '/f', old_string: 'a', new_string: 'b' }, 'e1'),
			toolResult('ok', false, 'e1'),
			toolUse('Edit', { file_path: '/f', old_string: '', new_string: 'c' }, 'e2'),
			toolResult('ok', false, 'e2'),
			toolUse('Edit', { file_path: '/g', old_string: 'x', new_string: 'y' }, 'e3'),
			toolUse('Grep', { pattern: 'p' }, 'c3')
		]);
		expect(workSummary(items)).toEqual({
			steps: 6,
			runs: 2,
			failed: 1,
			running: true,
			files: [{ path: '/f', added: 2, removed: 1 }],
			asked: [{ path: '/g', added: 1, removed: 1 }],
			verbs: ['Grep']
		});
	});
});
