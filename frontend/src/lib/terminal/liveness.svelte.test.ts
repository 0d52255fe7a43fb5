import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixtureLines, TranscriptFiles } from '../conversation/fixtures/transcriptFiles';
import { withScreenMenu } from '../conversation/turnState';
import { TurnWatch } from '../conversation/turnWatch.svelte';
import { sessionsAtWork } from '../session/quitLists';
import { wiredSessions } from './fixtures/wiredSessions';
import { isStalled, STALL_SILENCE_MS } from './stall';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

const ID_A = '0123abcd-4567-89ab-cdef-0123456789ab';

test('phases: starting before output, gone only after 12,000 ms of idle silence', () => {
	const { sessions, liveness, project } = wiredSessions();
	sessions.newTerminal();
	const s = sessions.sessionsOf(project.id)[0];
	sessions.paneStatus(s.id, 'working');
	expect(liveness.sessionPhase(s)).toBe('starting');
	sessions.paneActivity(s.id);
	sessions.paneStatus(s.id, 'idle');
	liveness.tick(Date.now() + 12_000);
	expect(liveness.sessionPhase(s)).toBe('ready');
	liveness.tick(Date.now() + 12_001);
	expect(liveness.sessionPhase(s)).toBe('gone');
});

test.each([
	{
		name: 'a claude whose transcript tells its turn',
		agent: 'claude',
		id: 'c1',
		read: { phase: 'model', changedAt: 5 },
		turn: { phase: 'model', changedAt: 5 }
	},
	{ name: 'a claude not read yet (none found, say): its terminal alone', agent: 'claude', id: 'c1', read: null, turn: null },
	{
		name: 'a claude whose own session is not known: its terminal alone',
		agent: 'claude',
		id: null,
		read: { phase: 'model', changedAt: 5 },
		turn: null
	},
	{ name: 'grok: no conversation', agent: 'grok', id: 'g1', read: { phase: 'model', changedAt: 5 }, turn: null }
] as const)('the turn of $name', ({ agent, id, read, turn }) => {
	const { sessions, liveness, project } = wiredSessions(() => read);
	sessions.runAgent(agent);
	const [s] = sessions.sessionsOf(project.id);
	s.agentSessionId = id;
	expect(liveness.turnOf(s)).toEqual(turn);
});

const screenOf = (name: string) =>
	readFileSync(join(import.meta.dirname, '..', 'conversation', 'fixtures', 'screens', `${name}.txt`), 'utf8')
		.trimEnd()
		.split('\n');

// The page's own chain over what the real agents wrote and drew: the transcript read by the turn
// watch, the screen's menu on top, the quit list and the stall judged from both.
test.each([
	{
		name: 'claude answering, its message sent',
		agent: 'claude',
		lines: () => fixtureLines('claude-asked-then-resumed.jsonl', 17),
		screen: 'claude-start',
		status: 'working',
		named: true,
		stalls: true
	},
	{
		name: 'claude at its permission prompt for an edit',
		agent: 'claude',
		lines: () => fixtureLines('claude-asked-then-resumed.jsonl', 19),
		screen: 'claude-permission',
		status: 'waiting',
		named: true,
		stalls: false
	},
	{
		name: 'codex at its approval prompt for a command',
		agent: 'codex',
		lines: () => fixtureLines('codex-approval.jsonl'),
		screen: null,
		status: 'waiting',
		named: true,
		stalls: false
	},
	{
		name: 'claude resumed, the interrupted edit never answered, idle at its prompt',
		agent: 'claude',
		lines: () => fixtureLines('claude-asked-then-resumed.jsonl'),
		screen: 'claude-done',
		status: 'waiting',
		named: false,
		stalls: false
	},
	{
		name: 'claude done after a /clear, idle at its prompt',
		agent: 'claude',
		lines: () => fixtureLines('claude-after-clear.jsonl'),
		screen: 'claude-done',
		status: 'waiting',
		named: false,
		stalls: false
	},
	// No transcript tells its turn: the quit goes by its terminal; its silence may be its prompt's.
	{
		name: 'claude whose transcript is not found, at work',
		agent: 'claude',
		lines: () => null,
		screen: 'claude-start',
		status: 'working',
		named: true,
		stalls: false
	},
	{
		name: 'claude whose transcript is not found, silent',
		agent: 'claude',
		lines: () => null,
		screen: 'claude-done',
		status: 'waiting',
		named: true,
		stalls: false
	},
	{
		name: 'claude whose terminal is back at the shell',
		agent: 'claude',
		lines: () => fixtureLines('claude-asked-then-resumed.jsonl', 17),
		screen: null,
		status: 'idle',
		named: false,
		stalls: false
	}
] as const)('$name: named at quit $named, stalled when silent $stalls', async ({ agent, lines, screen, status, named, stalls }) => {
	const files = new TranscriptFiles();
	const found = lines();
	if (found) files.write(ID_A, found);
	const watch: { w: TurnWatch | null } = { w: null };
	const { sessions, liveness, project } = wiredSessions((id) =>
		withScreenMenu(watch.w?.turn(id) ?? null, () => (screen ? screenOf(screen) : []))
	);
	watch.w = new TurnWatch({ sessions: () => sessions.all, readable: () => true, read: files.read });
	sessions.runAgent(agent);
	const [s] = sessions.sessionsOf(project.id);
	s.agentSessionId = ID_A;
	sessions.paneActivity(s.id);
	sessions.paneStatus(s.id, status === 'idle' ? 'working' : status);
	await watch.w.sync();
	sessions.paneStatus(s.id, status);
	const atWork = sessionsAtWork([{ project: 'p', name: s.name, status: s.status, turn: liveness.turnOf(s)?.phase ?? null }]);
	expect(atWork).toEqual(named ? [`p/${s.name}`] : []);
	const silent = { ...liveness.probes.input(s), nowMs: Date.now() + STALL_SILENCE_MS + 1000 };
	expect(isStalled(silent)).toBe(stalls);
});
