import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutputHold } from './outputHold';

function setup(holding: boolean, opts: { high?: number; limitMs?: number } = {}) {
	const passed: string[] = [];
	const calls: string[] = [];
	const channel = { pause: () => calls.push('pause'), resume: () => calls.push('resume') };
	const hold = new OutputHold(
		holding,
		(t) => passed.push(t),
		() => channel,
		opts
	);
	return { hold, passed, calls };
}

describe('OutputHold', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('passes output straight on when not holding', () => {
		const { hold, passed } = setup(false);
		hold.push('a', 1);
		expect(passed).toEqual(['a']);
		expect(hold.holding).toBe(false);
	});

	it('keeps output until released, then passes it in order before anything later', () => {
		const { hold, passed } = setup(true);
		hold.push('prompt$ ', 8);
		hold.push('more', 4);
		expect(passed).toEqual([]);
		hold.release();
		hold.push('after', 5);
		expect(passed).toEqual(['prompt$ ', 'more', 'after']);
		hold.release();
		expect(passed).toHaveLength(3);
	});

	it('pauses the channel once past the high mark and resumes it after the held output is passed', () => {
		const { hold, passed, calls } = setup(true, { high: 10 });
		hold.push('123456', 6);
		expect(calls).toEqual([]);
		hold.push('789012', 6);
		hold.push('x', 1);
		expect(calls).toEqual(['pause']);
		hold.release();
		expect(passed).toEqual(['123456', '789012', 'x']);
		expect(calls).toEqual(['pause', 'resume']);
	});

	it('lets go by itself when no history ever comes', () => {
		const { hold, passed } = setup(true, { limitMs: 1000 });
		hold.push('prompt$ ', 8);
		vi.advanceTimersByTime(999);
		expect(passed).toEqual([]);
		vi.advanceTimersByTime(1);
		expect(passed).toEqual(['prompt$ ']);
		expect(hold.holding).toBe(false);
	});
});
