import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BLINK_MS, BLINK_TIMEOUT_MS, CursorBlink } from './cursorBlink';

describe('CursorBlink', () => {
	let changes: boolean[];
	let blink: CursorBlink;
	beforeEach(() => {
		vi.useFakeTimers();
		changes = [];
		blink = new CursorBlink((off) => changes.push(off));
	});
	afterEach(() => vi.useRealTimers());

	it('blinks while focused and stops shown after the timeout without keys', () => {
		blink.set(true);
		vi.advanceTimersByTime(BLINK_MS * 2);
		expect(changes).toEqual([true, false]);
		vi.advanceTimersByTime(BLINK_TIMEOUT_MS + BLINK_MS);
		expect(blink.blinking).toBe(false);
		expect(changes.at(-1)).toBe(false);
		const seen = changes.length;
		vi.advanceTimersByTime(BLINK_TIMEOUT_MS);
		expect(changes.length).toBe(seen);
	});

	it('a key shows the cursor at once and blinks again for the full timeout', () => {
		blink.set(true);
		vi.advanceTimersByTime(BLINK_MS);
		expect(changes).toEqual([true]);
		vi.advanceTimersByTime(BLINK_TIMEOUT_MS);
		expect(blink.blinking).toBe(false);
		blink.wake();
		expect(changes.at(-1)).toBe(false);
		expect(blink.blinking).toBe(true);
		vi.advanceTimersByTime(BLINK_TIMEOUT_MS - BLINK_MS);
		expect(blink.blinking).toBe(true);
	});

	it('losing the focus stops it shown, and a key then does not start it', () => {
		blink.set(true);
		vi.advanceTimersByTime(BLINK_MS);
		blink.set(false);
		expect(changes).toEqual([true, false]);
		blink.wake();
		vi.advanceTimersByTime(BLINK_MS * 3);
		expect(blink.blinking).toBe(false);
		expect(changes).toEqual([true, false]);
	});
});
