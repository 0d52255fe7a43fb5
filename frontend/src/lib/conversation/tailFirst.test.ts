import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { joinHead, modelTail, SPLIT_FROM_LINES } from './tailFirst';
import { createTranscriptModel, ingestTranscriptLines, type Item, type TranscriptModel } from './transcriptModel';

const J = (v: unknown) => JSON.stringify(v);
let clock = Date.parse('2026-01-01T09:00:00Z');
const at = () => new Date((clock += 61_000)).toISOString();
const user = (content: unknown, extra = {}) => J({ type: 'user', timestamp: at(), message: { role: 'user', content }, ...extra });
const assistant = (content: unknown[], extra = {}) =>
	J({ type: 'assistant', timestamp: at(), message: { role: 'assistant', content }, ...extra });
const use = (name: string, input: unknown, id: string) => assistant([{ type: 'tool_use', id, name, input }]);
const result = (id: string, content: unknown, is_error = false) => user([{ type: 'tool_result', tool_use_id: id, content, is_error }]);

/** Turns of every kind the model knows, with calls left open across turns and lines it skips. */
function turns(count: number): string[] {
	const lines: string[] = [];
	for (let t = 0; t < count; t++) {
		lines.push(user(`Fix module ${t} please`));
		lines.push(assistant([{ type: 'text', text: `Looking at **m${t}**.\n\n\`\`\`ts\nconst a${t} = 1;\n\`\`\`\nDone.` }]));
		lines.push(use('Read', { file_path: `/p/src/m${t}.ts` }, `r${t}`));
		lines.push(result(`r${t}`, 'file text'));
		// The same read again: equal traces in a row collapse, also over a turn's first records.
		lines.push(use('Read', { file_path: `/p/src/m${t}.ts` }, `r${t}b`));
		lines.push(use('Bash', { command: `npm test m${t}`, description: 'Run the tests' }, `b${t}`));
		// Every third command is still running when the next turn starts.
		if (t % 3) lines.push(result(`b${t}`, t % 2 ? 'FAIL' : 'ok', t % 2 === 1));
		if (t % 4 === 0)
			lines.push(use('AskUserQuestion', { questions: [{ question: 'Which?', options: [{ label: 'A' }, { label: 'B' }] }] }, `q${t}`));
		if (t % 5 === 0) lines.push(user('<command-name>/cost</command-name>'), user('<local-command-stdout>$0.10</local-command-stdout>'));
		lines.push(use('Edit', { file_path: `/p/src/m${t}.ts`, old_string: 'a\nb', new_string: 'a' }, `e${t}`));
		// Every other edit is refused; every third turn's last call is written as it starts, before
		// its assistant record (which comes in the next turn for every sixth).
		if (t % 2) lines.push(result(`e${t}`, 'String to replace not found in file.', true));
		if (t % 3 === 0) {
			lines.push(
				J({ type: 'call-started', toolUseId: `s${t}`, name: 'Bash', input: { command: 'make' }, promptUuid: `p${t}`, timestamp: at() })
			);
			if (t % 6) lines.push(use('Bash', { command: 'make' }, `s${t}`));
		}
		if (t % 6 === 3) lines.push(use('Bash', { command: 'make' }, `s${t - 3}`));
		if (t % 7 === 0) lines.push('{not json', '[1,2]', assistant([{ type: 'text', text: 'side' }], { isSidechain: true }));
		if (t % 9 === 0) lines.push(J({ type: 'system', subtype: 'compact_boundary', timestamp: at() }));
		if (t % 11 === 0) lines.push(user('[Request interrupted by user]'));
	}
	return lines;
}

function whole(lines: readonly string[]): TranscriptModel {
	const m = createTranscriptModel();
	ingestTranscriptLines(m, 'claude', lines);
	return m;
}

function split(
	lines: readonly string[],
	sizes?: { from: number; tail: number }
): { model: TranscriptModel; cut: number; tailItems: Item[] } {
	const tail = modelTail('claude', lines, sizes);
	const tailItems = tail.model.items.slice();
	return { model: tail.cut ? joinHead('claude', lines, tail) : tail.model, cut: tail.cut, tailItems };
}

/** The model as it reads, ids aside: calls are named by the index of their item. */
function reading(m: TranscriptModel) {
	return {
		items: m.items.map(({ id: _id, ...rest }) => rest),
		pending: [...m.pending].sort(),
		open: [...m.open].sort(),
		steps: [...m.steps].sort(),
		edits: [...m.edits].sort(),
		run: m.run,
		seq: m.seq,
		lastTrace: m.lastTrace,
		lastCmd: m.lastCmd
	};
}

function expectSame(lines: readonly string[], sizes?: { from: number; tail: number }): number {
	const s = split(lines, sizes);
	expect(reading(s.model)).toEqual(reading(whole(lines)));
	expect(new Set(s.model.items.map((i) => i.id)).size).toBe(s.model.items.length);
	// The end drawn first is kept as it was drawn: the same objects at the end of the whole list.
	expect(s.model.items.slice(-s.tailItems.length).every((item, i) => item === s.tailItems[i])).toBe(true);
	return s.cut;
}

describe('a long first read modelled from its end', () => {
	it('gives the model of all lines read at once, wherever it cuts', () => {
		const lines = turns(14);
		const cuts = new Set<number>();
		for (let tail = 1; tail < lines.length; tail++) cuts.add(expectSame(lines, { from: 10, tail }));
		// Cuts at every turn, and none after the last command given before its output came.
		expect(cuts.size).toBeGreaterThan(8);
		// A hundred comparisons of whole models: seconds on a loaded machine.
	}, 30_000);

	it('cuts a long read near its end and reads a short one whole', () => {
		const long = turns(200);
		expect(long.length).toBeGreaterThan(SPLIT_FROM_LINES);
		const cut = expectSame(long);
		expect(cut).toBeGreaterThan(long.length / 2);
		expect(split(turns(20)).cut).toBe(0);
	});

	it.each([
		[
			'the output of a command given before the last turn comes after it',
			[user('<command-name>/cost</command-name>'), user('next'), user('<local-command-stdout>$1</local-command-stdout>')]
		],
		[
			'there is no user turn',
			[
				use('Bash', { command: 'ls' }, 'b1'),
				result('b1', 'a'),
				assistant([{ type: 'text', text: 'x' }]),
				user('<command-name>/x</command-name>')
			]
		]
	])('reads the lines whole when %s', (_name, lines) => {
		for (let tail = 1; tail <= lines.length; tail++) expect(expectSame(lines, { from: 2, tail })).toBe(0);
	});
});

function realClaude(): string[] {
	let dir = dirname(fileURLToPath(import.meta.url));
	for (;;) {
		const candidate = join(dir, 'shared', 'fixtures', 'transcripts', 'claude');
		if (existsSync(candidate))
			return readdirSync(candidate)
				.filter((n) => n.endsWith('.jsonl'))
				.map((n) => join(candidate, n));
		const up = dirname(dir);
		if (up === dir) return [];
		dir = up;
	}
}
const real = realClaude();

describe.skipIf(!real.length)('real claude transcripts modelled from their end', () => {
	it.each(real)(
		'%s',
		(path) => {
			const lines = readFileSync(path, 'utf8').split('\n');
			for (const tail of [1, 5, 30, 300]) expectSame(lines, { from: 2, tail });
			expectSame(lines);
		},
		60_000
	);
});
