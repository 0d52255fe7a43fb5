import { expect, test } from 'vitest';
import { createTranscriptModel, ingestTranscriptLines } from '../conversation/transcriptModel';
import { turnPhase, withScreenMenu } from '../conversation/turnState';
import type { SessionStatus } from '../projects/types';
import { isStalled, needsProbe, showStall, stallInput, type StallInput } from './stall';

const NOW = 1_000_000;
const at = (over: Partial<StallInput>): StallInput => ({
	status: 'working',
	lastActivityMs: NOW - 30_000,
	nowMs: NOW,
	reachable: null,
	probedAtMs: null,
	turn: null,
	...over
});

test.each([
	{ name: 'silent 19,999 ms', input: at({ lastActivityMs: NOW - 19_999 }), stalled: false },
	{ name: 'silent 20,000 ms', input: at({ lastActivityMs: NOW - 20_000 }), stalled: true },
	{ name: 'waiting counts as busy', input: at({ status: 'waiting' }), stalled: true },
	{ name: 'idle never stalls', input: at({ status: 'idle' }), stalled: false }
])('stalled: $name', ({ input, stalled }) => expect(isStalled(input)).toBe(stalled));

test.each([
	{ name: 'never probed', input: at({}), probe: true },
	{ name: 'probed 20,000 ms ago', input: at({ probedAtMs: NOW - 20_000 }), probe: true },
	{ name: 'probed 19,999 ms ago', input: at({ probedAtMs: NOW - 19_999 }), probe: false },
	{ name: 'not stalled', input: at({ lastActivityMs: NOW - 1000 }), probe: false }
])('probe: $name', ({ input, probe }) => expect(needsProbe(input)).toBe(probe));

test.each([
	{ name: 'false, 60,000 ms old', input: at({ reachable: false, probedAtMs: NOW - 60_000 }), show: true },
	{ name: 'false, 60,001 ms old', input: at({ reachable: false, probedAtMs: NOW - 60_001 }), show: false },
	{ name: 'unknown', input: at({ reachable: null, probedAtMs: NOW - 1000 }), show: false },
	{ name: 'reachable', input: at({ reachable: true, probedAtMs: NOW - 1000 }), show: false },
	{ name: 'new activity hides it', input: at({ reachable: false, probedAtMs: NOW - 1000, lastActivityMs: NOW - 10 }), show: false },
	{ name: 'idle hides it', input: at({ status: 'idle', reachable: false, probedAtMs: NOW - 1000 }), show: false }
])('show: $name', ({ input, show }) => expect(showStall(input)).toBe(show));

test('a session that never reported activity is measured from the probe clock', () => {
	const input = stallInput('working', undefined, undefined, NOW);
	expect(input).toEqual({ status: 'working', lastActivityMs: NOW, nowMs: NOW, reachable: null, probedAtMs: null, turn: null });
	expect(isStalled(input)).toBe(false);
	expect(stallInput('working', 5, { reachable: false, at: 7 }, NOW)).toMatchObject({ reachable: false, probedAtMs: 7 });
});

// A session with a conversation: claude records up to its last transcript item, the agent's
// screen, and how long the conversation has been quiet. Its terminal is silent (a minute, unless
// the row says otherwise: the agents draw a spinner while they wait for their model), but only
// the transcript's silence counts.
const user = (text: string) => ({ type: 'user', message: { content: text } });
const say = (text: string) => ({ type: 'assistant', message: { content: [{ type: 'text', text }] } });
const use = (name: string, input: object, id = 't1') => ({
	type: 'assistant',
	message: { content: [{ type: 'tool_use', id, name, input }] }
});
const result = (text: string, id = 't1') => ({
	type: 'user',
	message: { content: [{ type: 'tool_result', tool_use_id: id, content: text }] }
});
const ask = use('AskUserQuestion', { questions: [{ question: 'Which?', options: [{ label: 'A' }, { label: 'B' }] }] }, 'q1');
const MENU = ['─'.repeat(40), ' Do you want to proceed?', ' ❯ 1. Yes', '   2. No', ' esc to cancel'];

test.each<{
	name: string;
	status: SessionStatus;
	records: object[];
	screen?: string[];
	quietMs: number;
	terminalQuietMs?: number;
	stalled: boolean;
}>([
	{
		name: "the user's message unanswered, quiet 20 s",
		status: 'working',
		records: [user('go')],
		quietMs: 20_000,
		terminalQuietMs: 100,
		stalled: true
	},
	{ name: "the user's message unanswered, quiet 19,999 ms", status: 'working', records: [user('go')], quietMs: 19_999, stalled: false },
	{
		name: "the user's message unanswered, the spinner drawing",
		status: 'working',
		records: [user('go')],
		quietMs: 30_000,
		terminalQuietMs: 300,
		stalled: true
	},
	{ name: 'waiting counts as busy', status: 'waiting', records: [user('go')], quietMs: 30_000, stalled: true },
	{
		name: "a tool's result unanswered",
		status: 'working',
		records: [user('go'), use('Read', { file_path: '/a' }), result('x')],
		quietMs: 25_000,
		stalled: true
	},
	{
		name: 'the agent answered: done at its prompt',
		status: 'waiting',
		records: [user('go'), say('done')],
		quietMs: 60_000,
		stalled: false
	},
	{
		name: 'a tool still running',
		status: 'working',
		records: [user('go'), use('Bash', { command: 'make' })],
		quietMs: 60_000,
		stalled: false
	},
	{ name: "the agent's question open", status: 'waiting', records: [user('go'), ask], quietMs: 60_000, stalled: false },
	{
		name: 'its question answered, the answer unanswered',
		status: 'working',
		records: [user('go'), ask, result('"Which?"="A"', 'q1')],
		quietMs: 30_000,
		stalled: true
	},
	{
		name: 'a menu on the screen the transcript has no record of',
		status: 'waiting',
		records: [user('go'), use('Read', { file_path: '/a' }), result('x')],
		screen: MENU,
		quietMs: 60_000,
		stalled: false
	},
	{ name: 'interrupted', status: 'waiting', records: [user('go'), user('[Request interrupted by user]')], quietMs: 60_000, stalled: false },
	{ name: 'no transcript yet', status: 'waiting', records: [], quietMs: 60_000, stalled: false },
	{ name: 'idle', status: 'idle', records: [user('go')], quietMs: 60_000, stalled: false }
])('a conversation is stalled: $name → $stalled', ({ status, records, screen = [], quietMs, terminalQuietMs = 60_000, stalled }) => {
	const m = createTranscriptModel();
	ingestTranscriptLines(
		m,
		'claude',
		records.map((r) => JSON.stringify(r))
	);
	const turn = withScreenMenu({ phase: turnPhase(m.items, m.open.size), changedAt: NOW - quietMs }, () => screen)!;
	const input = at({
		status,
		lastActivityMs: NOW - terminalQuietMs,
		turn: { waitsForModel: turn.phase === 'model', changedAtMs: turn.changedAt }
	});
	expect(isStalled(input)).toBe(stalled);
	expect(showStall({ ...input, reachable: false, probedAtMs: NOW - 1000 })).toBe(stalled);
});

test("a session without a conversation keeps the terminal's silence", () => {
	expect(isStalled(at({ status: 'waiting', lastActivityMs: NOW - 20_000 }))).toBe(true);
	expect(isStalled(at({ status: 'working', lastActivityMs: NOW - 19_999 }))).toBe(false);
});
