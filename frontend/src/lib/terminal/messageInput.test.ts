// A chat message's Enter is written once the agent shows the text, as codex's screen shows it
// (e2e/tools/capture_screens.mjs): a codex still starting reads the text late, and an Enter
// that arrives with it is taken as part of a paste.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ECHO_WAIT_MS, MESSAGE_ENTER_MS, MessageInput, messageEchoed } from './messageInput';

const screen = (name: string) =>
	readFileSync(join(import.meta.dirname, '..', 'conversation', 'fixtures', 'screens', `${name}.txt`), 'utf8')
		.trimEnd()
		.split('\n');
const start = screen('codex-start');
const typed = screen('codex-typed');
/** codex's start screen with its input row as `rows`. */
const withInput = (...rows: string[]) => start.flatMap((l) => (l.startsWith('› ') ? rows : [l]));

describe('the message shows in the agent', () => {
	test.each([
		{ name: 'the text in its input row', before: start, now: typed, text: 'hello codex', shown: true },
		{ name: 'nothing new yet', before: start, now: start, text: 'hello codex', shown: false },
		{ name: 'the same words, there before already', before: typed, now: typed, text: 'hello codex', shown: false },
		{ name: 'the last line of a message of several', before: start, now: typed, text: 'a first line\nhello codex\n', shown: true },
		{
			name: 'a long message wrapped over two rows',
			before: start,
			now: withInput('› please look at the file and tell me wh', '  at it does'),
			text: 'please look at the file and tell me what it does',
			shown: true
		},
		{
			name: "a long paste's placeholder",
			before: start,
			now: withInput('› [Pasted Content 1204 chars]'),
			text: 'a line of the pasted log\n'.repeat(50),
			shown: true
		}
	])('$name: $shown', ({ before, now, text, shown }) => expect(messageEchoed(before, now, text)).toBe(shown));
});

describe('MessageInput', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	/** An input over a screen the test changes; `log` holds each write with its time. */
	function inputOver(first: string[] | null) {
		let shown = first;
		const log: { at: number; data: string }[] = [];
		const t0 = Date.now();
		const input = new MessageInput({
			write: (data) => (log.push({ at: Date.now() - t0, data }), true),
			screen: () => shown
		});
		return { input, log, show: (lines: string[] | null) => (shown = lines) };
	}

	test('the Enter waits until a codex still starting shows the text, then keeps its distance', async () => {
		const { input, log, show } = inputOver(start);
		expect(input.message('hello codex')).toBe(true);
		expect(log).toEqual([{ at: 0, data: 'hello codex' }]);
		await vi.advanceTimersByTimeAsync(1800);
		expect(log).toHaveLength(1);
		show(typed);
		await vi.advanceTimersByTimeAsync(MESSAGE_ENTER_MS + 100);
		expect(log.map((w) => w.data)).toEqual(['hello codex', '\r']);
		expect(log[1].at).toBeGreaterThanOrEqual(1800 + MESSAGE_ENTER_MS);
	});

	test('an agent that shows the text at once gets its Enter as before, a quarter second on', async () => {
		const { input, log, show } = inputOver(start);
		input.message('hello codex');
		show(typed);
		await vi.advanceTimersByTimeAsync(MESSAGE_ENTER_MS + 100);
		expect(log.map((w) => w.data)).toEqual(['hello codex', '\r']);
		expect(log[1].at).toBeGreaterThanOrEqual(MESSAGE_ENTER_MS);
		expect(log[1].at).toBeLessThan(MESSAGE_ENTER_MS + 100);
	});

	test('an agent that never shows it still gets the Enter', async () => {
		const { input, log } = inputOver(start);
		input.message('hello codex');
		await vi.advanceTimersByTimeAsync(ECHO_WAIT_MS + 100);
		expect(log.map((w) => w.data)).toEqual(['hello codex', '\r']);
	});

	test('with no screen to read, the Enter keeps its quarter second', async () => {
		const { input, log } = inputOver(null);
		input.message('hello codex');
		await vi.advanceTimersByTimeAsync(MESSAGE_ENTER_MS + 100);
		expect(log.map((w) => w.data)).toEqual(['hello codex', '\r']);
	});

	test('keys sent meanwhile follow the Enter; with nothing waiting they go at once', async () => {
		const { input, log, show } = inputOver(start);
		input.keys('\x1b');
		expect(log.map((w) => w.data)).toEqual(['\x1b']);
		input.message('hello codex');
		input.keys('\x1b[B');
		input.message('second');
		await vi.advanceTimersByTimeAsync(500);
		show(typed);
		await vi.advanceTimersByTimeAsync(ECHO_WAIT_MS + 1000);
		expect(log.map((w) => w.data)).toEqual(['\x1b', 'hello codex', '\r', '\x1b[B', 'second', '\r']);
	});

	test('nothing to send is no message', () => {
		const { input, log } = inputOver(start);
		expect(input.message('\x1b\x07')).toBe(false);
		expect(log).toEqual([]);
	});
});
