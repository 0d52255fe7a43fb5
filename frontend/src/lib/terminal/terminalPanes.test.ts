import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { readyPane, wiredSessions } from './fixtures/wiredSessions';
import { PANE_READY_MS } from './terminalPanes';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

test('held mounts: none while a restore creates its sessions, then the shown one alone, the rest once it is done', async () => {
	const { sessions, panes, project } = wiredSessions();
	const showFirst = panes.holdMounts();
	const ids = ['a', 'b', 'c'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[1]);
	await vi.advanceTimersByTimeAsync(100);
	const mountable = () => ids.filter((id) => panes.mountable(id));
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
	const { sessions, panes, project } = wiredSessions();
	const asked: (number | null)[] = [];
	const go: (() => void)[] = [];
	const showFirst = panes.holdMounts((previous) => {
		asked.push(previous);
		return new Promise<void>((resolve) => go.push(resolve));
	});
	const ids = ['a', 'b', 'c', 'd'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[2]);
	showFirst(Promise.resolve());
	await vi.advanceTimersByTimeAsync(100);
	const mountable = () => ids.filter((id) => panes.mountable(id));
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

test.each([
	{ name: 'the shown one before the page paints it empty', shown: true, waited: 100 },
	{ name: 'one in the background in a task after its mount', shown: false, waited: 100 },
	// A busy page runs the session's timer late: the pane does not wait for it.
	{ name: 'the shown one, registered before the wait was over', shown: true, waited: PANE_READY_MS / 2 },
	{ name: 'one in the background, registered before the wait was over', shown: false, waited: PANE_READY_MS / 2 }
])('a pane gets its history as soon as it has mounted: $name', async ({ shown, waited }) => {
	const { sessions, panes, project, mounted } = wiredSessions();
	const showFirst = panes.holdMounts();
	const ids = ['a', 'b'].map((name) => sessions.createSession(project, { name }));
	sessions.setActiveSession(project.id, ids[0]);
	// Until it registers, its ready steps wait; none ran.
	await vi.advanceTimersByTimeAsync(waited);
	expect(mounted).toEqual([]);
	showFirst(Promise.resolve());
	const id = shown ? ids[0] : ids[1];
	panes.set(id, readyPane());
	await Promise.resolve();
	expect(mounted).toEqual(shown ? [id] : []);
	await vi.advanceTimersByTimeAsync(0);
	expect(mounted).toEqual([id]);
});
