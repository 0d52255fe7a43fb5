import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { KeyQueue, queueAskAnswer } from './keyQueue';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each row queues writes (delay in ms after the write before) at the given times; the log says
// when each was made.
test.each([
	{ name: 'an undelayed write with nothing waiting goes at once', pushes: [{ at: 0, key: 'a', ms: 0 }], log: ['a@0'] },
	{
		name: 'a write never overtakes one still waiting, and keeps its own gap after it',
		pushes: [
			{ at: 0, key: 'esc', ms: 0 },
			{ at: 0, key: 'bs', ms: 120 },
			{ at: 10, key: 'cmd', ms: 80 }
		],
		log: ['esc@0', 'bs@120', 'cmd@200']
	},
	{
		name: 'an undelayed write waits behind a delayed one',
		pushes: [
			{ at: 0, key: 'cmd', ms: 80 },
			{ at: 20, key: 'down', ms: 0 }
		],
		log: ['cmd@80', 'down@80']
	},
	{
		name: 'once the queue is idle a delay counts from the push',
		pushes: [
			{ at: 0, key: 'a', ms: 50 },
			{ at: 500, key: 'b', ms: 80 }
		],
		log: ['a@50', 'b@580']
	}
])('$name', async ({ pushes, log }) => {
	const queue = new KeyQueue();
	const made: string[] = [];
	const start = Date.now();
	for (const p of pushes) {
		await vi.advanceTimersByTimeAsync(p.at - (Date.now() - start));
		queue.push(() => made.push(`${p.key}@${Date.now() - start}`), p.ms);
	}
	await vi.advanceTimersByTimeAsync(2000);
	expect(made).toEqual(log);
	expect(queue.busy).toBe(false);
});

test('a write queued by a running write follows it; clear drops what waits', async () => {
	const queue = new KeyQueue();
	const made: string[] = [];
	queue.push(() => {
		made.push('a');
		queue.push(() => made.push('c'), 10);
	});
	queue.push(() => made.push('b'));
	expect(made).toEqual(['a']);
	await vi.advanceTimersByTimeAsync(10);
	expect(made).toEqual(['a', 'c', 'b']);
	queue.push(() => made.push('d'), 10);
	queue.clear();
	await vi.advanceTimersByTimeAsync(100);
	expect(made).toEqual(['a', 'c', 'b']);
	expect(queue.busy).toBe(false);
});

test('a key queued after a message waits for the Enter the terminal writes on its own timer', async () => {
	const queue = new KeyQueue();
	const made: string[] = [];
	const start = Date.now();
	const log = (k: string) => made.push(`${k}@${Date.now() - start}`);
	// As the composer sends an answer: Escape, then the message 180 ms later; the pane types it and
	// writes its Enter 250 ms after that.
	queue.push(() => log('esc'));
	queue.push(() => {
		log('message');
		setTimeout(() => log('enter'), 250);
		queue.holdNext(250);
	}, 180);
	// A slash command chosen while the message waits its turn.
	await vi.advanceTimersByTimeAsync(50);
	queue.push(() => log('cmd'));
	await vi.advanceTimersByTimeAsync(2000);
	expect(made).toEqual(['esc@0', 'message@180', 'enter@430', 'cmd@430']);
	expect(queue.busy).toBe(false);
});

test('a hold outside a running write waits its turn and runs nothing twice', async () => {
	const queue = new KeyQueue();
	const made: string[] = [];
	queue.push(() => made.push('a'), 20);
	queue.holdNext(30);
	queue.push(() => made.push('b'));
	await vi.advanceTimersByTimeAsync(25);
	expect(made).toEqual(['a']);
	await vi.advanceTimersByTimeAsync(30);
	expect(made).toEqual(['a', 'b']);
});

test.each([
	{ name: 'the first option is Enter alone', index: 0, log: ['enter@200', 'key@200'] },
	{ name: 'a later option is its Down keys at once, then Enter', index: 2, log: ['down down@0', 'enter@200', 'key@200'] }
])('an ask answered from the view keeps its Enter ahead of a key typed meanwhile: $name', async ({ index, log }) => {
	const queue = new KeyQueue();
	const made: string[] = [];
	const start = Date.now();
	const names = (keys: string) => keys.replaceAll('\x1b[B', ' down').replace('\r', ' enter').trim();
	const write = (keys: string) => made.push(`${names(keys)}@${Date.now() - start}`);
	queueAskAnswer(queue, write, index);
	// The person types into the composer 50 ms later.
	await vi.advanceTimersByTimeAsync(50);
	queue.push(() => write('key'));
	await vi.advanceTimersByTimeAsync(1000);
	expect(made).toEqual(log);
});
