import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { InputQuiet } from './inputQuiet';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test.each([
	{ name: 'no input at all', inputs: [], done: 0 },
	{ name: 'a key long ago', inputs: [{ at: -1000, type: 'keydown' }], done: 0 },
	{ name: 'a key just now', inputs: [{ at: 0, type: 'keydown' }], done: 400 },
	// Each input moves the end: the quiet moment comes 400 ms after the last.
	{
		name: 'a click, then a wheel turn while it waits',
		inputs: [
			{ at: 0, type: 'pointerdown' },
			{ at: 300, type: 'wheel' }
		],
		done: 700
	},
	{ name: 'a pointer only moved', inputs: [{ at: 0, type: 'pointermove' }], done: 0 }
])('quiet after $name', async ({ inputs, done }) => {
	const target = new EventTarget();
	const quiet = new InputQuiet(() => Date.now());
	quiet.start(target);
	const start = Date.now();
	for (const input of inputs.filter((i) => i.at <= 0)) {
		vi.setSystemTime(start + input.at);
		target.dispatchEvent(new Event(input.type));
	}
	vi.setSystemTime(start);
	let at: number | null = null;
	void quiet.quiet(400).then(() => (at = Date.now() - start));
	for (const input of inputs.filter((i) => i.at > 0)) {
		await vi.advanceTimersByTimeAsync(input.at - (Date.now() - start));
		target.dispatchEvent(new Event(input.type));
	}
	await vi.advanceTimersByTimeAsync(2000);
	expect(at).toBe(done);
	quiet.stop();
});

test('stops noting input once stopped', async () => {
	const target = new EventTarget();
	const quiet = new InputQuiet(() => Date.now());
	quiet.start(target);
	quiet.stop();
	target.dispatchEvent(new Event('keydown'));
	let resolved = false;
	void quiet.quiet(400).then(() => (resolved = true));
	await vi.advanceTimersByTimeAsync(0);
	expect(resolved).toBe(true);
});
