// The shell's two bridge scripts, run as the web view runs them: the page's side and the bridge
// world's side each in a realm of its own, sharing one document. Only the script message handler
// is stood in for; it answers as the back end's replies do.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createContext, runInContext } from 'node:vm';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { KivoBridge } from './bridge';

// Tests run in frontend/; the scripts are the shell's own.
const script = (name: string) => readFileSync(resolve(process.cwd(), '../src/shell', name), 'utf8');
const pageScript = script('bridge.js');
const worldScript = script('bridge_world.js');

interface Loaded {
	kivo: KivoBridge & { _a(id: number, text: string, whole?: boolean): void };
	/** The reply the back end gives each call, in order: the call's command name goes in. */
	replies: ((command: string) => Promise<string>)[];
}

function load(): Loaded {
	const document = new EventTarget();
	const timers = {
		setTimeout: (f: () => void, ms: number) => setTimeout(f, ms),
		clearTimeout: (t: ReturnType<typeof setTimeout>) => clearTimeout(t)
	};
	const replies: Loaded['replies'] = [];
	const postMessage = (message: string[]) => {
		if (message[0] === 'hello') return Promise.resolve(null);
		const reply = replies.shift();
		if (!reply) return Promise.reject(new Error('no reply planned'));
		return reply(JSON.parse(message[2]).c);
	};
	const world = createContext({ document, CustomEvent, crypto, ...timers });
	world.window = { webkit: { messageHandlers: { kivo: { postMessage } } } };
	runInContext(worldScript, world);
	const page = createContext({ document, EventTarget, CustomEvent, atob, ...timers });
	page.window = page;
	runInContext(pageScript, page);
	return { kivo: page.__KIVO__, replies };
}

const settled = (p: Promise<unknown>) =>
	p.then(
		(value) => ({ value }),
		(error) => ({ error })
	);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a large answer sent apart from its reply', () => {
	const value = { contents: 'é € 😀 \u2028 "quoted" \\ line\r\n', size: 3 };
	test.each([
		{ name: 'value after the reply', early: false },
		{ name: 'value before the reply', early: true }
	])('$name: the call resolves with the value', async ({ early }) => {
		const { kivo, replies } = load();
		let replied!: () => void;
		replies.push(() => new Promise((resolve) => (replied = () => resolve('{"push":4}'))));
		const call = settled(kivo.invoke('read_file', { path: '/x' }));
		await vi.advanceTimersByTimeAsync(0);
		if (early) kivo._a(4, JSON.stringify(value));
		replied();
		await vi.advanceTimersByTimeAsync(0);
		if (!early) kivo._a(4, JSON.stringify(value));
		expect(await call).toEqual({ value });
	});

	test('calls in flight together each get their own value, whatever order the values come in', async () => {
		const { kivo, replies } = load();
		replies.push(
			async () => '{"push":1}',
			async () => '{"push":2}',
			async () => '{"ok":"small"}'
		);
		const calls = ['a', 'b', 'c'].map((c) => settled(kivo.invoke(c)));
		await vi.advanceTimersByTimeAsync(0);
		kivo._a(2, '"second"');
		kivo._a(1, '"first"');
		expect(await Promise.all(calls)).toEqual([{ value: 'first' }, { value: 'second' }, { value: 'small' }]);
	});

	test('a value that never comes fails its call, and one nobody claims is dropped', async () => {
		const { kivo, replies } = load();
		replies.push(async () => '{"push":1}');
		const lost = settled(kivo.invoke('read_file'));
		await vi.advanceTimersByTimeAsync(59_000);
		kivo._a(5, '"for a call of a page that went"');
		await vi.advanceTimersByTimeAsync(1_000);
		expect(await lost).toEqual({ error: 'the answer did not arrive' });
		// The unclaimed value is gone once its wait is over: a reply naming it now waits in vain.
		await vi.advanceTimersByTimeAsync(60_000);
		replies.push(async () => '{"push":5}');
		const late = settled(kivo.invoke('read_file'));
		await vi.advanceTimersByTimeAsync(60_000);
		expect(await late).toEqual({ error: 'the answer did not arrive' });
	});

	test('a string value handed over whole is the value as it stands, never parsed', async () => {
		const { kivo, replies } = load();
		replies.push(
			async () => '{"push":1}',
			async () => '{"push":2}'
		);
		const calls = ['a', 'b'].map((c) => settled(kivo.invoke(c)));
		kivo._a(2, '{"not":"parsed"}', true);
		await vi.advanceTimersByTimeAsync(0);
		kivo._a(1, '"quoted" \\ text', true);
		expect(await Promise.all(calls)).toEqual([{ value: '"quoted" \\ text' }, { value: '{"not":"parsed"}' }]);
	});

	test('an unreadable value rejects with a clear error; errors and small answers are as before', async () => {
		const { kivo, replies } = load();
		replies.push(
			async () => '{"push":1}',
			async () => '{"err":"not-found"}',
			async () => '{"ok":null}'
		);
		const calls = ['a', 'b', 'c'].map((c) => settled(kivo.invoke(c)));
		await vi.advanceTimersByTimeAsync(0);
		kivo._a(1, '{"contents":');
		expect(await Promise.all(calls)).toEqual([{ error: 'unreadable answer' }, { error: 'not-found' }, { value: null }]);
	});
});
