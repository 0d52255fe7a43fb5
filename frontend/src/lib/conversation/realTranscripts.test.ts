// What the agents really write. fixtures/codex holds short rollouts of the real codex (0.177.3),
// run by e2e/tools/codex_rollouts.mjs against the scripted model server and cut to the records
// of each case; fixtures/claude transcripts of the real claude (2.1.347) from
// e2e/tools/claude_transcripts.mjs, cut to the conversation's records. Larger transcripts of
// other people's sessions are kept outside the repository; when they are on this machine every
// one of them must ingest cleanly.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { workSummaryText } from './conversationGroups';
import { type Item, createTranscriptModel, ingestTranscriptLines, workSummary } from './transcriptModel';

const here = dirname(fileURLToPath(import.meta.url));
const linesOf = (agent: string, name: string): string[] => readFileSync(join(here, 'fixtures', agent, `${name}.jsonl`), 'utf8').split('\n');
const model = (agent: string, lines: string[]) => {
	const m = createTranscriptModel();
	ingestTranscriptLines(m, agent, lines);
	return m;
};
const read = (agent: string, name: string): Item[] => model(agent, linesOf(agent, name)).items;
const kinds = (items: Item[]) => items.map((i) => (i.kind === 'note' ? `note:${i.text}` : i.kind));
const work = (items: Item[]) => workSummary(items.filter((i) => i.kind === 'run' || i.kind === 'trace' || i.kind === 'change'));
const runs = (items: Item[]) =>
	items.flatMap((i) => (i.kind === 'run' ? [{ command: i.command, ok: i.ok, done: i.done, secs: i.secs }] : []));
const changes = (items: Item[]) =>
	items.flatMap((i) => (i.kind === 'change' ? [{ path: i.path.split('/').pop(), failed: i.failed === true, output: i.output ?? '' }] : []));

describe('rollouts of the real codex', () => {
	it('finds its fixtures', () => {
		expect(
			readdirSync(join(here, 'fixtures', 'codex'))
				.filter((n) => n.endsWith('.jsonl'))
				.sort()
		).toEqual(['abort.jsonl', 'compact.jsonl', 'image.jsonl', 'patch.jsonl', 'work.jsonl', 'yield.jsonl']);
	});

	it.each<{ name: string; file: string; check: (items: Item[]) => void }>([
		{
			// Each step is written as the model's call and as codex's finished item, with one call id.
			name: 'a call and its finished item are one step: ls, a patch, false and an image view',
			file: 'work',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'trace', 'run', 'change', 'run', 'trace', 'say']);
				expect(work(items)).toMatchObject({ steps: 5, runs: 2, failed: 1, running: false, verbs: ['reasoning', 'view image'] });
				expect(work(items).files).toEqual([{ path: 'notes.txt', added: 2, removed: 0 }]);
				expect(runs(items)).toEqual([
					{ command: 'ls', ok: true, done: true, secs: 0 },
					{ command: 'false', ok: false, done: true, secs: 0 }
				]);
			}
		},
		{
			name: 'a patch codex applied is a change that happened',
			file: 'work',
			check: (items) => expect(changes(items)).toEqual([{ path: 'notes.txt', failed: false, output: '' }])
		},
		{
			// codex offers no apply_patch tool: a call of it, plain or custom, is refused; through
			// exec_command the patch's context is not in the file. README.md is unchanged each time.
			name: "a refused or failed patch is a failed step with codex's reason, and no file edited",
			file: 'patch',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'change', 'change', 'change', 'say']);
				expect(changes(items)).toEqual([
					{ path: 'README.md', failed: true, output: 'unsupported call: apply_patch' },
					{ path: 'README.md', failed: true, output: 'unsupported custom tool call: apply_patch' },
					{
						path: 'README.md',
						failed: true,
						output: expect.stringMatching(/^apply_patch verification failed: Failed to find expected lines/)
					}
				]);
				expect(work(items)).toMatchObject({ steps: 3, runs: 0, failed: 3, files: [] });
			}
		},
		{
			name: 'reasoning shows with its summary text',
			file: 'work',
			check: (items) => expect(items[1]).toMatchObject({ kind: 'trace', label: 'reasoning', detail: 'Looking at the folder first' })
		},
		{
			name: 'a command the user interrupted failed, and its duration shows',
			file: 'abort',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'run', 'note:aborted']);
				expect(runs(items)).toEqual([{ command: 'sleep 30', ok: false, done: true, secs: 1.6 }]);
				expect(work(items)).toMatchObject({ steps: 1, runs: 1, failed: 1 });
			}
		},
		{
			name: 'one compaction is one note, and its summary is no reply',
			file: 'compact',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'say', 'note:compacted', 'user', 'say']);
				expect(items.some((i) => i.kind === 'say' && i.text.includes('Summary'))).toBe(false);
			}
		},
		{
			// It ran on after its yield time ("Process running with session ID …", no exit code);
			// codex's record of the finished command comes seconds later.
			name: 'a command that yielded runs on until its finished record',
			file: 'yield',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'run', 'say']);
				expect(runs(items)).toEqual([{ command: 'sleep 3; echo slept', ok: true, done: true, secs: 2.9 }]);
			}
		},
		{
			name: 'a message with an attached image is one bubble without markup',
			file: 'image',
			check: (items) => {
				expect(kinds(items)).toEqual(['user', 'say']);
				expect(items[0]).toMatchObject({ kind: 'user', text: 'what is in this picture', refs: ['shot.png'] });
			}
		}
	])('$name', ({ file, check }) => check(read('codex', file)));
});

describe('a command codex left running', () => {
	const lines = linesOf('codex', 'yield');
	const upTo = (text: string) => lines.slice(0, lines.findIndex((l) => l.includes(text)) + 1);
	const say = (key: string) => key;
	const plural = (n: number, one: string) => `${n} ${one}`;

	it('is running, with no outcome, while codex waits on it', () => {
		const m = model('codex', upTo('Process running with session ID'));
		expect(runs(m.items)).toEqual([{ command: 'sleep 3; echo slept', ok: null, done: false, secs: 0.3 }]);
		expect(
			workSummaryText(
				m.items.filter((i) => i.kind === 'run'),
				say,
				plural
			).text
		).toBe('1 convStepOne · 1 convRunOne · convRunning');
		// Codex is not waiting on the user for it.
		expect(m.open.size).toBe(0);
	});

	it('ends with its finished record, or with the next turn when that never comes', () => {
		expect(runs(model('codex', upTo('"CommandExecution"')).items)).toEqual([
			{ command: 'sleep 3; echo slept', ok: true, done: true, secs: 2.9 }
		]);
		const next = JSON.stringify({ type: 'event_msg', payload: { type: 'user_message', message: 'next' } });
		expect(runs(model('codex', [...upTo('Process running with session ID'), next]).items)).toMatchObject([{ ok: null, done: true }]);
	});
});

describe('transcripts of the real claude', () => {
	// Read README.md ("hello"), an Edit of a string not in it, a Write over a folder, an Edit that
	// took, a reply.
	const edits = linesOf('claude', 'edits');

	it("a refused Edit and Write are failed steps with claude's reason; the Edit that took is a change", () => {
		const items = read('claude', 'edits');
		expect(kinds(items)).toEqual(['user', 'trace', 'change', 'change', 'change', 'say']);
		expect(changes(items)).toEqual([
			{ path: 'README.md', failed: true, output: 'String to replace not found in file.\nString: goodbye' },
			{ path: 'docs', failed: true, output: expect.stringMatching(/docs is a directory, not a file/) },
			{ path: 'README.md', failed: false, output: '' }
		]);
		expect(work(items)).toMatchObject({
			steps: 4,
			failed: 2,
			files: [{ path: expect.stringMatching(/README\.md$/), added: 1, removed: 1 }]
		});
	});

	// Newer claude writes a `call-started` record (toolUseId, name, input, promptUuid) as each tool
	// call starts, before the assistant record that holds the call, and its result may come first.
	const started = (line: string) => {
		const rec = JSON.parse(line);
		const use =
			rec.type === 'assistant' && Array.isArray(rec.message?.content)
				? rec.message.content.find((c: { type: string }) => c.type === 'tool_use')
				: null;
		return use
			? JSON.stringify({
					type: 'call-started',
					toolUseId: use.id,
					name: use.name,
					input: use.input,
					promptUuid: rec.parentUuid,
					uuid: `${rec.uuid}-started`,
					timestamp: rec.timestamp,
					sessionId: rec.sessionId
				})
			: null;
	};
	const isResult = (line: string) => line.includes('"tool_result"');
	const isCall = (line: string) => started(line) !== null;
	const lines = edits.filter(Boolean);
	const orders: { name: string; lines: string[] }[] = [
		{
			name: 'the call started, then its assistant record, then its result',
			lines: lines.flatMap((l) => (isCall(l) ? [started(l)!, l] : [l]))
		},
		{
			name: 'the call started, its result, then its assistant record',
			lines: lines.flatMap((l, i) => (isCall(l) ? [started(l)!] : isResult(l) && isCall(lines[i - 1]) ? [l, lines[i - 1]] : [l]))
		}
	];
	it.each(orders)('$name: each call is one step, as without the record', ({ lines: order }) => {
		const m = model('claude', order);
		expect(kinds(m.items)).toEqual(['user', 'trace', 'change', 'change', 'change', 'say']);
		expect(changes(m.items)).toEqual(changes(read('claude', 'edits')));
		expect(m.open.size).toBe(0);
	});

	// claude 2.1.347 at its permission prompt: an Edit the user rejected, then one allowed.
	describe('an edit asked at the permission prompt', () => {
		const asked = linesOf('claude', 'asked').filter(Boolean);
		const upTo = (n: number) => model('claude', asked.slice(0, n)).items;
		const state = (items: Item[]) =>
			items.flatMap((i) =>
				i.kind === 'change' ? [{ path: i.path.split('/').pop(), asked: i.asked === true, failed: i.failed === true }] : []
			);
		const say = (key: string) => key;
		const plural = (n: number, one: string) => `${n} ${one}`;
		const summary = (items: Item[]) =>
			workSummaryText(
				items.filter((i) => i.kind === 'change' || i.kind === 'trace'),
				say,
				plural
			).text;

		it.each([
			{
				name: 'waiting for the answer: asked, not made',
				lines: 2,
				want: [{ path: 'app.py', asked: true, failed: false }],
				text: '1 convStepOne · convWantsEdit app.py +1 −1'
			},
			{
				name: 'rejected: failed',
				lines: 4,
				want: [{ path: 'app.py', asked: false, failed: true }],
				text: '1 convStepOne · 1 convFailedOne'
			},
			{
				name: 'the next one allowed: made',
				lines: asked.length,
				want: [
					{ path: 'app.py', asked: false, failed: true },
					{ path: 'notes.txt', asked: false, failed: false }
				],
				text: null
			}
		])('$name', ({ lines, want, text }) => {
			const items = upTo(lines);
			expect(state(items)).toEqual(want);
			if (text) expect(summary(items)).toBe(text);
		});

		it('the allowed one reads as asked until its result', () => {
			const items = upTo(asked.findLastIndex((l) => l.includes('"name":"Edit"')) + 1);
			expect(state(items).at(-1)).toEqual({ path: 'notes.txt', asked: true, failed: false });
		});
	});

	it('a call shows as soon as it starts, still running', () => {
		const upTo = lines.findIndex((l) => l.includes('toolu_Edit_2'));
		const m = model('claude', [...lines.slice(0, upTo), started(lines[upTo])!]);
		expect(kinds(m.items)).toEqual(['user', 'trace', 'change']);
		expect([...m.open]).toEqual(['toolu_Edit_2']);
	});
});

function findFolder(): string | null {
	let dir = dirname(fileURLToPath(import.meta.url));
	for (;;) {
		const candidate = join(dir, 'shared', 'fixtures', 'transcripts');
		if (existsSync(candidate)) return candidate;
		const up = dirname(dir);
		if (up === dir) return null;
		dir = up;
	}
}

function transcripts(root: string): { agent: string; path: string }[] {
	const out: { agent: string; path: string }[] = [];
	for (const agent of ['claude', 'codex']) {
		const walk = (dir: string) => {
			if (!existsSync(dir)) return;
			for (const name of readdirSync(dir)) {
				const path = join(dir, name);
				if (statSync(path).isDirectory()) walk(path);
				else if (name.endsWith('.jsonl')) out.push({ agent, path });
			}
		};
		walk(join(root, agent));
	}
	return out;
}

const root = findFolder();
const files = root ? transcripts(root) : [];

describe.skipIf(!files.length)('real transcripts', () => {
	it.each(files)(
		'$path ingests',
		({ agent, path }) => {
			const m = createTranscriptModel();
			const lines = readFileSync(path, 'utf8').split('\n');
			expect(() => ingestTranscriptLines(m, agent, lines)).not.toThrow();
			// The largest files take seconds on a loaded machine; what is checked here is that nothing throws.
		},
		30_000
	);
});
