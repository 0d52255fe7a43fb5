import { describe, expect, it } from 'vitest';
import { groupConversation, type Group } from './conversationGroups';
import { estimateGroupHeight, TurnGuesses, wrappedLines } from './rowEstimate';
import { createTranscriptModel, ingestTranscriptLines } from './transcriptModel';

const at = (sec: number) => new Date(Date.UTC(2026, 2, 2, 9, 0, sec)).toISOString();
function groups(records: object[]): Group[] {
	const m = createTranscriptModel();
	ingestTranscriptLines(
		m,
		'claude',
		records.map((r) => JSON.stringify(r))
	);
	return groupConversation(m.items);
}
const user = (text: string, sec = 0) => ({ type: 'user', timestamp: at(sec), message: { content: text } });
const assistant = (content: object[], sec = 0) => ({ type: 'assistant', timestamp: at(sec), message: { content } });
const say = (text: string, sec = 0) => assistant([{ type: 'text', text }], sec);
const bash = (id: string, command: string) =>
	assistant([{ type: 'tool_use', id, name: 'Bash', input: { command, description: 'Run the module tests' } }]);
const result = (id: string, content: string, is_error = false) => ({
	type: 'user',
	timestamp: at(0),
	message: { content: [{ type: 'tool_result', tool_use_id: id, content, is_error }] }
});

// One turn as the benchmarks write it: prose with a list, a command with long output, an edit and
// a code block.
const turn = (n: number) => [
	user(`Please look at module ${n} and fix what the failing test points at.`),
	say(
		`Looking at **module ${n}**: the \`src/m${n}.ts\` loader reads the file twice.\n\n- first the header\n- then the body\n\nSee [the docs](https://example.com/m${n}).`
	),
	bash(`b${n}`, `npm test -- m${n}`),
	result(`b${n}`, `PASS m${n}\n${'ok line of test output that is fairly long\n'.repeat(40)}`),
	assistant([
		{ type: 'tool_use', id: `e${n}`, name: 'Edit', input: { file_path: `/w/src/m${n}.ts`, old_string: 'a\nb', new_string: 'a\nc' } }
	]),
	say(`Fixed.\n\n\`\`\`ts\nexport function load${n}() {\n  const a = read();\n  return a;\n}\n\`\`\`\n\nDone with module ${n}.`)
];

describe('guessed turn heights', () => {
	// Heights these turns were drawn at in the real window, 804 px wide: a guess within a tenth
	// keeps the scroll bar where it will be once the turns are drawn.
	const [firstAsk, firstAnswer, secondAsk] = groups([...turn(1), ...turn(2)]);
	it.each<[string, Group, Group | undefined, number]>([
		['the first message of a day', firstAsk, undefined, 101],
		['a message after the agent', secondAsk, firstAnswer, 72],
		['a turn of prose, a command, an edit and code', firstAnswer, firstAsk, 337]
	])('%s', (_name, group, prev, drawn) => {
		const guess = estimateGroupHeight(group, prev, 804);
		expect(Math.abs(guess - drawn) / drawn).toBeLessThan(0.1);
	});

	it('follows what a turn holds', () => {
		const long = 'A sentence of a reply that goes on for a while. '.repeat(40);
		const [ask, short, , longer] = groups([user('go'), say('Done.', 1), user('more', 2), say(long, 3)]);
		const h = (g: Group, prev: Group | undefined, width = 804) => estimateGroupHeight(g, prev, width);
		expect(h(longer, ask)).toBeGreaterThan(h(short, ask) + 10 * 20);
		// Narrower, long prose wraps into more lines; prose never runs wider than its measure.
		expect(h(longer, ask, 300)).toBeGreaterThan(h(longer, ask));
		expect(h(longer, ask, 2000)).toBe(h(longer, ask, 1200));
		// A failed command opens its block with the output shown.
		const [, ok] = groups([user('go'), bash('x', 'make'), result('x', 'all good\n'.repeat(20))]);
		const [, failed] = groups([user('go'), bash('x', 'make'), result('x', 'it broke\n'.repeat(20), true)]);
		expect(h(failed, ask)).toBeGreaterThan(h(ok, ask) + 100);
	});

	it('counts wrapped lines, blank ones as lines', () => {
		expect([wrappedLines('', 10), wrappedLines('abc', 10), wrappedLines('a'.repeat(25), 10), wrappedLines('a\n\nb', 10)]).toEqual([
			1, 1, 3, 3
		]);
	});

	it('keeps the guesses of turns that stayed, and forgets turns that went', () => {
		const guesses = new TurnGuesses();
		const before = groups([...turn(1), ...turn(2)]);
		const first = new Map(guesses.update(before, 804));
		expect([...first.keys()]).toEqual(before.map((g) => g.key));
		// The last turn grew by a line: it alone is guessed again, taller.
		const grown = [...before.slice(0, -1), ...groups([...turn(1), ...turn(2), say('One more line.')]).slice(-1)];
		const next = guesses.update(grown, 804);
		expect(next.get(grown[0].key)).toBe(first.get(before[0].key));
		expect(next.get(grown.at(-1)!.key)).toBeGreaterThan(first.get(before.at(-1)!.key)!);
		// Narrower, the prose turns are taller; a list that starts over holds only its own turns.
		expect(guesses.update(grown, 400).get(grown[1].key)).toBeGreaterThan(first.get(before[1].key)!);
		const other = groups([user('a new session')]);
		expect([...guesses.update(other, 400).keys()]).toEqual(other.map((g) => g.key));
		expect(guesses.get(before[1].key)).toBeUndefined();
	});
});
