import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { runCommandWhenReady, type ReadyTarget } from './runWhenReady';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

/** A shell whose output the test produces; every command typed answers after `echoMs`. */
function shell(echoMs: number | null) {
	const typed: string[] = [];
	let last = 0;
	const staged: string[] = [];
	const target: ReadyTarget = {
		hasSession: () => true,
		lastOutputAt: () => last,
		runCommand: (c) => {
			typed.push(c);
			if (echoMs !== null) setTimeout(() => (last = Date.now()), echoMs);
		},
		stage: async (s) => {
			staged.push(s);
			return '/data/launch/launch-1.sh';
		}
	};
	return { target, typed, staged, output: () => (last = Date.now()) };
}

test('waits for the prompt to settle, nudges once, then types the command', async () => {
	const s = shell(20);
	s.output();
	const done = runCommandWhenReady(s.target, 'ls');
	await vi.advanceTimersByTimeAsync(300);
	expect(s.typed).toEqual([]);
	await vi.advanceTimersByTimeAsync(200);
	expect(s.typed).toEqual(['']);
	await vi.advanceTimersByTimeAsync(400);
	await done;
	expect(s.typed).toEqual(['', 'ls']);
});

test('a shell that never answers gets three nudges and the command at the deadline', async () => {
	const s = shell(null);
	s.output();
	const done = runCommandWhenReady(s.target, 'ls', 15_000);
	await vi.advanceTimersByTimeAsync(15_100);
	await done;
	expect(s.typed).toEqual(['', '', '', 'ls']);
});

test('a multi-line command is staged and sourced with one line', async () => {
	const s = shell(10);
	s.output();
	const told: string[] = [];
	const done = runCommandWhenReady(s.target, 'echo a\necho b', 15_000, (line) => told.push(line));
	await vi.advanceTimersByTimeAsync(2000);
	await done;
	expect(s.staged).toEqual(['echo a\necho b']);
	expect(s.typed.at(-1)).toBe(". '/data/launch/launch-1.sh'");
	expect(told).toEqual([". '/data/launch/launch-1.sh'"]);
});

test('when staging fails the command is typed as it is', async () => {
	const s = shell(10);
	s.target.stage = () => Promise.reject('app data dir unavailable');
	s.output();
	const told: string[] = [];
	const done = runCommandWhenReady(s.target, 'a\nb', 15_000, (line) => told.push(line));
	await vi.advanceTimersByTimeAsync(2000);
	await done;
	expect(s.typed.at(-1)).toBe('a\nb');
	expect(told).toEqual(['a\nb']);
});
