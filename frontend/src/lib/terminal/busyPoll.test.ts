import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { SessionStatus } from '../projects/types';
import { BusyPoll, type BusyMember } from './busyPoll';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

/** A pane whose terminal id and last output the test sets; it records what it is told. */
function pane(pty: number | null, lastOutputAt = 0) {
	const told: SessionStatus[] = [];
	const state = { pty, lastOutputAt };
	const member: BusyMember = { pty: () => state.pty, lastOutputAt: () => state.lastOutputAt, report: (s) => told.push(s) };
	return { member, told, state };
}

test('one call a tick asks about every pane with a shell, and each pane hears its own status', async () => {
	const calls: number[][] = [];
	let answer: unknown = [true, false, true];
	const poll = new BusyPoll(async (ids) => {
		calls.push(ids);
		if (answer === 'fail') throw 'gone';
		return answer;
	}, 1500);
	const working = pane(1);
	const idle = pane(2);
	const dead = pane(null);
	const silent = pane(3);
	for (const p of [working, idle, dead, silent]) poll.join(p.member);
	working.state.lastOutputAt = Date.now() + 1400;
	silent.state.lastOutputAt = Date.now() - 5000;
	await vi.advanceTimersByTimeAsync(1500);
	expect(calls).toEqual([[1, 2, 3]]);
	// Busy with output within 3 s is working; busy and silent longer is waiting.
	expect([working.told, idle.told, dead.told, silent.told]).toEqual([['working'], [], [], ['waiting']]);

	// Only changes are told; a failed answer leaves every status as it was.
	answer = 'fail';
	await vi.advanceTimersByTimeAsync(1500);
	answer = [false, false, null];
	await vi.advanceTimersByTimeAsync(1500);
	expect(calls).toHaveLength(3);
	// An id that names no terminal any more keeps what the pane showed, as a failure does.
	expect([working.told, idle.told, silent.told]).toEqual([['working', 'idle'], [], ['waiting']]);
});

test('no call without a live shell, none after the last pane leaves, and none while one is out', async () => {
	const calls: number[][] = [];
	let release: (v: unknown) => void = () => {};
	const poll = new BusyPoll((ids) => {
		calls.push(ids);
		return new Promise((r) => (release = r));
	}, 1500);
	const dead = pane(null);
	const leaveDead = poll.join(dead.member);
	await vi.advanceTimersByTimeAsync(3000);
	expect(calls).toEqual([]);

	const live = pane(7, Date.now());
	const leaveLive = poll.join(live.member);
	await vi.advanceTimersByTimeAsync(1500 * 3);
	expect(calls).toEqual([[7]]);
	// The pane leaves while its answer is out: it hears nothing.
	leaveLive();
	release([true]);
	await vi.advanceTimersByTimeAsync(0);
	expect(live.told).toEqual([]);

	leaveDead();
	await vi.advanceTimersByTimeAsync(15_000);
	expect(calls).toHaveLength(1);
	expect(vi.getTimerCount()).toBe(0);
});
