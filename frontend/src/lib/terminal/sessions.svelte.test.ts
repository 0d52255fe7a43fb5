import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { question } from '../dialogs/dialogs.svelte';
import type { ProjectRecord } from '../projects/types';
import { newProjectRecord } from '../projects/types';
import { Layout } from '../layout/layout.svelte';
import { PANE_READY_MS, Sessions, type SessionsDeps, type TerminalPaneHandle } from './sessions.svelte';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixtureLines, TranscriptFiles } from '../conversation/fixtures/transcriptFiles';
import { withScreenMenu } from '../conversation/turnState';
import { TurnWatch } from '../conversation/turnWatch.svelte';
import { sessionsAtWork } from '../session/quitLists';
import { isStalled, STALL_SILENCE_MS } from './stall';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

const ID_A = '0123abcd-4567-89ab-cdef-0123456789ab';

function setUp(turn?: SessionsDeps['turn']) {
	const project: ProjectRecord = newProjectRecord(1, '/p', 'p');
	const choices: Record<number, 'terminal' | 'conversation'> = {};
	const unavailable = new Set<number>();
	const worked: string[] = [];
	const mounted: number[] = [];
	const forgotten: number[] = [];
	const layout = new Layout();
	const deps: SessionsDeps = {
		projects: {
			list: [project],
			active: project,
			activeId: 1,
			byId: () => project,
			activateProject: () => {},
			refreshProject: () => {},
			storeList: () => {}
		} as unknown as SessionsDeps['projects'],
		layout,
		prefs: { theme: 'glass', fontSize: 13 },
		views: {
			viewMode: (id) => (unavailable.has(id) ? 'terminal' : (choices[id] ?? 'terminal')),
			choose: (id, mode) => (choices[id] = mode),
			unavailable: (id) => unavailable.has(id)
		},
		rename: { editing: null, start: () => {} },
		recordWorkTime: (root) => worked.push(root),
		refreshAgentSession: () => {},
		openMenu: () => {},
		openFolder: () => {},
		paneMounted: async (id) => {
			mounted.push(id);
		},
		forgetSession: (id) => void forgotten.push(id),
		turn
	};
	return { sessions: new Sessions(deps), project, unavailable, worked, layout, mounted, forgotten };
}

test('plain terminals are numbered among the sessions without a start command; agents count up', () => {
	const { sessions, project } = setUp();
	sessions.newTerminal();
	sessions.runAgent('claude');
	sessions.runAgent('claude');
	sessions.newTerminal();
	sessions.runAgent('claude');
	expect(sessions.sessionsOf(project.id).map((s) => s.name)).toEqual(['shell 1', 'claude', 'claude 2', 'shell 2', 'claude 3']);
	expect(sessions.sessionsOf(project.id)[1].startCmd).toContain("starting %s…\\n' 'Claude Code'");
	expect(sessions.sessionsOf(project.id)[1].agent).toBe('claude');
});

test('closing the middle session selects the one in its place; the last one hides the terminal', async () => {
	const { sessions, project, layout } = setUp();
	const [a, b, c] = [sessions.newTerminal()!, sessions.newTerminal()!, sessions.newTerminal()!];
	sessions.setActiveSession(project.id, b);
	await sessions.closeSession(b);
	expect(sessions.activeSessionOf(project.id)).toBe(c);
	await sessions.closeSession(c);
	expect(sessions.activeSessionOf(project.id)).toBe(a);
	await sessions.closeSession(a);
	expect(sessions.activeSessionOf(project.id)).toBe(null);
	expect(layout.termVisible).toBe(false);
});

test('a busy session closes only on the explicit yes', async () => {
	const { sessions, project } = setUp();
	const id = sessions.newTerminal()!;
	sessions.paneStatus(id, 'working');
	const first = sessions.closeSession(id);
	question.pick('cancel');
	await first;
	expect(sessions.sessionsOf(project.id)).toHaveLength(1);
	const second = sessions.closeSession(id);
	question.pick('yes');
	await second;
	expect(sessions.sessionsOf(project.id)).toHaveLength(0);
});

test('phases: starting before output, gone only after 12,000 ms of idle silence', () => {
	const { sessions, project } = setUp();
	sessions.newTerminal();
	const s = sessions.sessionsOf(project.id)[0];
	sessions.paneStatus(s.id, 'working');
	expect(sessions.sessionPhase(s)).toBe('starting');
	sessions.paneActivity(s.id);
	sessions.paneStatus(s.id, 'idle');
	sessions.tick(Date.now() + 12_000);
	expect(sessions.sessionPhase(s)).toBe('ready');
	sessions.tick(Date.now() + 12_001);
	expect(sessions.sessionPhase(s)).toBe('gone');
});

test('status reports record the work time once and output off screen marks the session unseen', () => {
	const { sessions, project, worked, layout } = setUp();
	sessions.newTerminal();
	const s = sessions.sessionsOf(project.id)[0];
	sessions.paneStatus(s.id, 'working');
	sessions.paneStatus(s.id, 'waiting');
	expect(worked).toEqual(['/p']);
	sessions.paneActivity(s.id);
	expect(s.unseen).toBe(false);
	layout.hideTerminal();
	sessions.paneActivity(s.id);
	expect(s.unseen).toBe(true);
	sessions.markSeen(s.id);
	expect(s.unseen).toBe(false);
});

test('the agent session found in a terminal is recorded, and a change is told once', () => {
	const { sessions, project } = setUp();
	const id = sessions.newTerminal()!;
	const found = { agent: 'claude', sessionId: '0123abcd-4567-89ab-cdef-0123456789ab' } as const;
	expect([sessions.setAgentSession(id, found), sessions.setAgentSession(id, found)]).toEqual([true, false]);
	expect(sessions.sessionsOf(project.id)[0]).toMatchObject({ agent: 'claude', agentSessionId: found.sessionId });
	expect(sessions.setAgentSession(id + 1, found)).toBe(false);
	// The agent's own folder, when its files name another than the terminal's, is kept (not stored: no change told).
	expect(sessions.setAgentSession(id, { ...found, cwd: '/p/sub' })).toBe(false);
	expect(sessions.sessionsOf(project.id)[0].agentCwd).toBe('/p/sub');
	sessions.setAgentSession(id, { ...found, cwd: '/p' });
	expect(sessions.sessionsOf(project.id)[0].agentCwd).toBeUndefined();
});

test('only claude and codex offer the conversation, and not once the transcript is missing', () => {
	const { sessions, project, unavailable } = setUp();
	sessions.runAgent('codex');
	sessions.runAgent('grok');
	sessions.newTerminal();
	const [codex, grok, shell] = sessions.sessionsOf(project.id);
	expect([codex, grok, shell].map((s) => sessions.hasConversation(s))).toEqual([true, false, false]);
	unavailable.add(codex.id);
	expect(sessions.hasConversation(codex)).toBe(false);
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
	const { sessions, project } = setUp(() => read);
	sessions.runAgent(agent);
	const [s] = sessions.sessionsOf(project.id);
	s.agentSessionId = id;
	expect(sessions.turnOf(s)).toEqual(turn);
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
	const { sessions, project } = setUp((id) => withScreenMenu(watch.w?.turn(id) ?? null, () => (screen ? screenOf(screen) : [])));
	watch.w = new TurnWatch({ sessions: () => sessions.all, readable: () => true, read: files.read });
	sessions.runAgent(agent);
	const [s] = sessions.sessionsOf(project.id);
	s.agentSessionId = ID_A;
	sessions.paneActivity(s.id);
	sessions.paneStatus(s.id, status === 'idle' ? 'working' : status);
	await watch.w.sync();
	sessions.paneStatus(s.id, status);
	const atWork = sessionsAtWork([{ project: 'p', name: s.name, status: s.status, turn: sessions.turnOf(s)?.phase ?? null }]);
	expect(atWork).toEqual(named ? [`p/${s.name}`] : []);
	const silent = { ...sessions.probes.input(s), nowMs: Date.now() + STALL_SILENCE_MS + 1000 };
	expect(isStalled(silent)).toBe(stalls);
});

test('held mounts: none while a restore creates its sessions, then the shown one alone, the rest once it is done', async () => {
	const { sessions, project } = setUp();
	const showFirst = sessions.holdMounts();
	const ids = ['a', 'b', 'c'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[1]);
	await vi.advanceTimersByTimeAsync(100);
	const mountable = () => ids.filter((id) => sessions.mountable(id));
	expect(mountable()).toEqual([]);
	let done = () => {};
	showFirst(new Promise<void>((resolve) => (done = resolve)));
	await vi.advanceTimersByTimeAsync(100);
	expect(mountable()).toEqual([ids[1]]);
	done();
	await vi.advanceTimersByTimeAsync(100);
	expect(mountable()).toEqual(ids);
});

test('held mounts with a pace: each pane not shown mounts when the pace says so, told the one before it', async () => {
	const { sessions, project } = setUp();
	const asked: (number | null)[] = [];
	const go: (() => void)[] = [];
	const showFirst = sessions.holdMounts((previous) => {
		asked.push(previous);
		return new Promise<void>((resolve) => go.push(resolve));
	});
	const ids = ['a', 'b', 'c', 'd'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[2]);
	showFirst(Promise.resolve());
	await vi.advanceTimersByTimeAsync(100);
	const mountable = () => ids.filter((id) => sessions.mountable(id));
	// The shown one at once; the first of the others waits for the pace.
	expect(mountable()).toEqual([ids[2]]);
	expect(asked).toEqual([null]);
	go.shift()!();
	await vi.advanceTimersByTimeAsync(0);
	expect(mountable()).toEqual([ids[0], ids[2]]);
	expect(asked).toEqual([null, ids[0]]);
	// Closed while it waited: the next is chosen when the pace lets it.
	await sessions.closeSession(ids[1]);
	go.shift()!();
	await vi.advanceTimersByTimeAsync(0);
	expect(mountable()).toEqual([ids[0], ids[2], ids[3]]);
	// None left to mount: the pace is not asked again.
	await vi.advanceTimersByTimeAsync(100);
	expect(asked).toEqual([null, ids[0]]);
});

/** A mounted pane as the ready steps see it. */
const readyPane = () => ({ setTheme() {}, setFontSize() {}, refitNow() {}, focusTerm() {} }) as unknown as TerminalPaneHandle;

test.each([
	{ name: 'the shown one before the page paints it empty', shown: true, waited: 100 },
	{ name: 'one in the background in a task after its mount', shown: false, waited: 100 },
	// A busy page runs the session's timer late: the pane does not wait for it.
	{ name: 'the shown one, registered before the wait was over', shown: true, waited: PANE_READY_MS / 2 },
	{ name: 'one in the background, registered before the wait was over', shown: false, waited: PANE_READY_MS / 2 }
])('a pane gets its history as soon as it has mounted: $name', async ({ shown, waited }) => {
	const { sessions, project, mounted } = setUp();
	const showFirst = sessions.holdMounts();
	const ids = ['a', 'b'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[0]);
	// Until it registers, its ready steps wait; none ran.
	await vi.advanceTimersByTimeAsync(waited);
	expect(mounted).toEqual([]);
	showFirst(Promise.resolve());
	const id = shown ? ids[0] : ids[1];
	sessions.setPane(id, readyPane());
	await Promise.resolve();
	expect(mounted).toEqual(shown ? [id] : []);
	await vi.advanceTimersByTimeAsync(0);
	expect(mounted).toEqual([id]);
});

test('a closed project takes its sessions with it: none listed, none shown, each forgotten', () => {
	const { sessions, project, forgotten } = setUp();
	const ids = ['a', 'b'].map((name) => sessions.createSession(project, { name }));
	expect(sessions.activeSessionOf(project.id)).toBe(ids[1]);
	sessions.dropProject(project);
	expect(sessions.sessionsOf(project.id)).toEqual([]);
	expect(sessions.activeSessionOf(project.id)).toBe(null);
	expect(sessions.find(ids[0])).toBe(null);
	expect(forgotten).toEqual(ids);
});

test('what is drawn from the sessions follows them: the shown session, the list and each status', async () => {
	const { sessions, project } = setUp();
	const drawn: string[] = [];
	const stop = $effect.root(() => {
		$effect(() => {
			const list = sessions
				.sessionsOf(project.id)
				.map((s) => `${s.name}:${s.status}`)
				.join(' ');
			drawn.push(`${sessions.active?.name ?? '-'} | ${list} | ${sessions.anySession}`);
		});
	});
	flushSync();
	const a = sessions.newTerminal()!;
	flushSync();
	const b = sessions.newTerminal()!;
	flushSync();
	sessions.paneStatus(a, 'working');
	flushSync();
	sessions.selectSession(a);
	flushSync();
	await sessions.closeSession(b);
	flushSync();
	stop();
	expect(drawn).toEqual([
		'- |  | false',
		'shell 1 | shell 1:idle | true',
		'shell 2 | shell 1:idle shell 2:idle | true',
		'shell 2 | shell 1:working shell 2:idle | true',
		'shell 1 | shell 1:working shell 2:idle | true',
		'shell 1 | shell 1:working | true'
	]);
});

test.each([
	{ name: 'a chosen session takes them from the chip it was chosen with', act: 'select', meanwhile: null, expected: 'terminal 1' },
	{ name: 'a chosen session leaves them where the person put them meanwhile', act: 'select', meanwhile: 'editor', expected: 'editor' },
	{ name: 'a new session takes them once its pane is ready', act: 'new', meanwhile: null, expected: 'terminal 3' },
	{ name: 'a new session leaves them where the person put them meanwhile', act: 'new', meanwhile: 'editor', expected: 'editor' },
	{ name: 'the session shown after a close picks up what the closed one dropped', act: 'close', meanwhile: 'body', expected: 'terminal 1' },
	{ name: 'the session shown after a close takes nothing from elsewhere', act: 'close', meanwhile: null, expected: 'chip' }
])('the keys after a switch of sessions: $name', async ({ act, meanwhile, expected }) => {
	const { sessions, project } = setUp();
	// The page as far as the focus goes: which element has it.
	const page = { body: { name: 'body' }, activeElement: null as { name: string } | null };
	const pane = (name: string) => ({ ...readyPane(), focusTerm: () => (page.activeElement = { name }) }) as unknown as TerminalPaneHandle;
	const [a, b] = [sessions.newTerminal()!, sessions.newTerminal()!];
	sessions.setPane(a, pane('terminal 1'));
	sessions.setPane(b, pane('terminal 2'));
	await vi.advanceTimersByTimeAsync(1000);
	vi.stubGlobal('document', page);
	try {
		page.activeElement = { name: 'chip' };
		if (act === 'select') sessions.selectSession(a);
		if (act === 'close') await sessions.closeSession(b);
		if (act === 'new') sessions.setPane(sessions.newTerminal()!, pane('terminal 3'));
		if (meanwhile) page.activeElement = meanwhile === 'body' ? page.body : { name: meanwhile };
		await vi.advanceTimersByTimeAsync(1000);
		expect(sessions.active?.id).toBe(act === 'new' ? 3 : a);
		expect(page.activeElement?.name).toBe(expected);
	} finally {
		vi.unstubAllGlobals();
	}
});
