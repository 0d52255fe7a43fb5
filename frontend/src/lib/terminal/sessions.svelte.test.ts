import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { question } from '../dialogs/dialogs.svelte';
import type { TerminalPaneHandle } from './paneHandle';
import { readyPane, wiredSessions } from './fixtures/wiredSessions';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

test('plain terminals are numbered among the sessions without a start command; agents count up', () => {
	const { sessions, project } = wiredSessions();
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
	const { sessions, project, layout } = wiredSessions();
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
	const { sessions, project } = wiredSessions();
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

test('status reports record the work time once and output off screen marks the session unseen', () => {
	const { sessions, project, worked, layout } = wiredSessions();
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
	const { sessions, project } = wiredSessions();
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
	const { sessions, project, unavailable } = wiredSessions();
	sessions.runAgent('codex');
	sessions.runAgent('grok');
	sessions.newTerminal();
	const [codex, grok, shell] = sessions.sessionsOf(project.id);
	expect([codex, grok, shell].map((s) => sessions.hasConversation(s))).toEqual([true, false, false]);
	unavailable.add(codex.id);
	expect(sessions.hasConversation(codex)).toBe(false);
});

test('a closed project takes its sessions with it: none listed, none shown, each forgotten', () => {
	const { sessions, project, forgotten } = wiredSessions();
	const ids = ['a', 'b'].map((name) => sessions.createSession(project, { name }));
	expect(sessions.activeSessionOf(project.id)).toBe(ids[1]);
	sessions.dropProject(project);
	expect(sessions.sessionsOf(project.id)).toEqual([]);
	expect(sessions.activeSessionOf(project.id)).toBe(null);
	expect(sessions.find(ids[0])).toBe(null);
	expect(forgotten).toEqual(ids);
});

test('what is drawn from the sessions follows them: the shown session, the list and each status', async () => {
	const { sessions, project } = wiredSessions();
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
	const { sessions, panes, project } = wiredSessions();
	// The page as far as the focus goes: which element has it.
	const page = { body: { name: 'body' }, activeElement: null as { name: string } | null };
	const pane = (name: string) => ({ ...readyPane(), focusTerm: () => (page.activeElement = { name }) }) as unknown as TerminalPaneHandle;
	const [a, b] = [sessions.newTerminal()!, sessions.newTerminal()!];
	panes.set(a, pane('terminal 1'));
	panes.set(b, pane('terminal 2'));
	await vi.advanceTimersByTimeAsync(1000);
	vi.stubGlobal('document', page);
	try {
		page.activeElement = { name: 'chip' };
		if (act === 'select') sessions.selectSession(a);
		if (act === 'close') await sessions.closeSession(b);
		if (act === 'new') panes.set(sessions.newTerminal()!, pane('terminal 3'));
		if (meanwhile) page.activeElement = meanwhile === 'body' ? page.body : { name: meanwhile };
		await vi.advanceTimersByTimeAsync(1000);
		expect(sessions.active?.id).toBe(act === 'new' ? 3 : a);
		expect(page.activeElement?.name).toBe(expected);
	} finally {
		vi.unstubAllGlobals();
	}
});
