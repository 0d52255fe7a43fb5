import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastMachine, enqueueToast, makeToast, type Toast } from './toastMachine';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const toast = (id: number, message = `m${id}`): Toast => makeToast(id, message);

describe('makeToast', () => {
	test.each([
		{ name: 'neutral default', options: undefined, tone: 'neutral', hold: 5000 },
		{ name: 'short neutral is held 5 s', options: 1500, tone: 'neutral', hold: 5000 },
		{ name: 'longer neutral', options: 9000, tone: 'neutral', hold: 9000 },
		{ name: 'attention default', options: { tone: 'attention' as const }, tone: 'attention', hold: 8000 },
		{ name: 'short attention is held 5 s', options: { tone: 'attention' as const, duration: 100 }, tone: 'attention', hold: 5000 },
		{ name: 'long attention', options: { tone: 'attention' as const, duration: 15000 }, tone: 'attention', hold: 15000 },
		{ name: 'a duration that is no number', options: Number.NaN, tone: 'neutral', hold: 5000 }
	])('$name', ({ options, tone, hold }) => {
		const t = makeToast(1, 'x', options);
		expect(t.tone).toBe(tone);
		expect(t.holdMs).toBe(hold);
	});
});

describe('enqueueToast', () => {
	test('drops a message that is current or waiting', () => {
		expect(enqueueToast([toast(2)], toast(1), toast(3, 'm1'))).toEqual([toast(2)]);
		expect(enqueueToast([toast(2)], null, toast(3, 'm2'))).toEqual([toast(2)]);
	});

	test('the newest takes the last place of a full list', () => {
		const full = [2, 3, 4, 5, 6].map((i) => toast(i));
		expect(enqueueToast(full, toast(1), toast(7)).map((t) => t.id)).toEqual([2, 3, 4, 5, 7]);
	});
});

describe('ToastMachine', () => {
	const shownFor = (m: ToastMachine) => m.current?.message ?? null;

	test('shows, holds 5 s, leaves and goes idle', () => {
		const m = new ToastMachine();
		m.show('saved', 1500);
		expect(m.phase).toBe('entering');
		vi.advanceTimersByTime(360);
		expect(m.phase).toBe('visible');
		vi.advanceTimersByTime(4999);
		expect(m.phase).toBe('visible');
		vi.advanceTimersByTime(1);
		expect(m.phase).toBe('leaving');
		vi.advanceTimersByTime(360);
		expect(m.phase).toBe('gap');
		expect(m.current).toBeNull();
		vi.advanceTimersByTime(90);
		expect(m.phase).toBe('idle');
	});

	test('an attention toast without a duration stays 8 s', () => {
		const m = new ToastMachine();
		m.show('failed', { tone: 'attention' });
		vi.advanceTimersByTime(360 + 7999);
		expect(m.phase).toBe('visible');
		vi.advanceTimersByTime(1);
		expect(m.phase).toBe('leaving');
	});

	test('the same message twice while the first is visible is shown once', () => {
		const m = new ToastMachine();
		m.show('copied');
		vi.advanceTimersByTime(500);
		m.show('copied');
		expect(m.waiting).toEqual([]);
	});

	test('seven messages at once: the first shows, the sixth is dropped', () => {
		const m = new ToastMachine();
		for (let i = 1; i <= 7; i++) m.show(`m${i}`);
		expect(shownFor(m)).toBe('m1');
		expect(m.waiting.map((t) => t.message)).toEqual(['m2', 'm3', 'm4', 'm5', 'm7']);

		const seen: string[] = [];
		for (let i = 0; i < 6; i++) {
			if (m.current) seen.push(m.current.message);
			vi.advanceTimersByTime(360 + 5000 + 360 + 90);
		}
		expect(seen).toEqual(['m1', 'm2', 'm3', 'm4', 'm5', 'm7']);
		expect(m.phase).toBe('idle');
	});

	test('a toast shown while another leaves waits for the gap', () => {
		const m = new ToastMachine();
		m.show('a');
		vi.advanceTimersByTime(400);
		m.leave();
		m.show('b');
		expect(shownFor(m)).toBe('a');
		vi.advanceTimersByTime(360);
		expect(m.phase).toBe('gap');
		vi.advanceTimersByTime(90);
		expect(shownFor(m)).toBe('b');
		expect(m.phase).toBe('entering');
	});

	test('the pointer over the toast holds it; leaving lets it go after the rest', () => {
		const m = new ToastMachine();
		m.show('hold me');
		vi.advanceTimersByTime(360 + 2000);
		m.pointerEnter();
		vi.advanceTimersByTime(20_000);
		expect(m.phase).toBe('visible');
		m.pointerLeave();
		vi.advanceTimersByTime(2999);
		expect(m.phase).toBe('visible');
		vi.advanceTimersByTime(1);
		expect(m.phase).toBe('leaving');
	});

	test('a hold that ran out under the pointer ends when the pointer leaves', () => {
		const m = new ToastMachine();
		m.show('x');
		vi.advanceTimersByTime(360 + 5000 - 1);
		// The clock moves on without the hold timer firing: the pointer arrives as time runs out.
		vi.setSystemTime(Date.now() + 1);
		m.pointerEnter();
		vi.advanceTimersByTime(10_000);
		expect(m.phase).toBe('visible');
		m.pointerLeave();
		expect(m.phase).toBe('leaving');
	});

	test('a pointer that arrives while the toast enters delays the hold until it leaves', () => {
		const m = new ToastMachine();
		m.show('x');
		vi.advanceTimersByTime(100);
		m.pointerEnter();
		vi.advanceTimersByTime(10_000);
		expect(m.phase).toBe('visible');
		m.pointerLeave();
		vi.advanceTimersByTime(4999);
		expect(m.phase).toBe('visible');
		vi.advanceTimersByTime(1);
		expect(m.phase).toBe('leaving');
	});

	test('a click dismisses at once and clears the pause', () => {
		const m = new ToastMachine();
		m.show('x');
		vi.advanceTimersByTime(400);
		m.pointerEnter();
		m.leave();
		expect(m.phase).toBe('leaving');
		expect(m.paused).toBe(false);
		m.leave();
		vi.advanceTimersByTime(360 + 90);
		expect(m.phase).toBe('idle');
	});

	test('ids grow by one per toast', () => {
		const m = new ToastMachine();
		expect([m.show('a').id, m.show('b').id, m.show('c').id]).toEqual([1, 2, 3]);
	});

	test('reports every change', () => {
		const changes: string[] = [];
		const m: ToastMachine = new ToastMachine(undefined, () => changes.push(m.phase));
		m.show('x');
		vi.advanceTimersByTime(360 + 5000 + 360 + 90);
		expect(changes).toEqual(['entering', 'visible', 'leaving', 'gap', 'idle']);
	});

	// A save that fails answers the key that asked for it: it is seen within a leave, a gap and an
	// enter (810 ms), not after the toast that was showing has held its time.
	const URGENT = { tone: 'attention' as const, urgent: true };
	test.each([
		{ name: 'over a toast still entering', before: ['restored'], after: 100 },
		{ name: 'over a visible toast with time left', before: ['restored'], after: 2000 },
		{ name: 'before the toasts already waiting', before: ['restored', 'copied', 'moved'], after: 1000 },
		{ name: 'while a toast leaves', before: ['restored'], after: 360 + 9000 + 100 }
	])('an urgent toast is shown next: $name', ({ before, after }) => {
		const m = new ToastMachine();
		m.show(before[0], 9000);
		for (const message of before.slice(1)) m.show(message);
		vi.advanceTimersByTime(after);
		m.show('Could not save a.txt: the file is read-only', URGENT);
		vi.advanceTimersByTime(360 + 90 + 360);
		expect(shownFor(m)).toBe('Could not save a.txt: the file is read-only');
		expect(m.phase).toBe('visible');
		// What it cut short comes back whole after it, then the rest in their order.
		const cut = after < 360 + 9000 ? [before[0]] : [];
		expect(m.waiting.map((t) => t.message)).toEqual([...cut, ...before.slice(1)]);
	});

	test('an urgent toast of the message on show holds it again from now', () => {
		const m = new ToastMachine();
		m.show('Could not save a.txt: the file is read-only', URGENT);
		vi.advanceTimersByTime(360 + 7000);
		m.show('Could not save a.txt: the file is read-only', URGENT);
		vi.advanceTimersByTime(7999);
		expect(m.phase).toBe('visible');
		expect(m.waiting).toEqual([]);
		vi.advanceTimersByTime(1);
		expect(m.phase).toBe('leaving');
	});
});
