import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { afterShown } from './afterShown.svelte';

// Frames by hand: each `frame()` runs the animation-frame callbacks asked for so far, then the
// tasks they queued (a task queued from a frame's callback runs once that frame is painted).
let callbacks: FrameRequestCallback[] = [];
const frame = () => {
	const run = callbacks;
	callbacks = [];
	for (const cb of run) cb(performance.now());
	vi.runOnlyPendingTimers();
};

beforeEach(() => {
	vi.useFakeTimers();
	callbacks = [];
	vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
	vi.stubGlobal('cancelAnimationFrame', () => (callbacks = []));
});
afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

function follow(initial: string | null) {
	const source = $state({ path: initial });
	let shown!: { readonly current: string | null };
	const stop = $effect.root(() => {
		shown = afterShown(() => source.path);
	});
	flushSync();
	return { source, shown, stop };
}

describe('the active tab as the panes beside the editor follow it', () => {
	test('starts at the value it is made with, before any frame', () => {
		const { shown, stop } = follow('/p/a.ts');
		expect(shown.current).toBe('/p/a.ts');
		stop();
	});

	test('takes a new value once the frame after it is painted, not before', () => {
		const { source, shown, stop } = follow('/p/a.ts');
		source.path = '/p/b.ts';
		flushSync();
		expect(shown.current).toBe('/p/a.ts');
		frame();
		expect(shown.current).toBe('/p/b.ts');
		stop();
	});

	test('a value overtaken before its frame never shows; the last one does', () => {
		const { source, shown, stop } = follow('/p/a.ts');
		const seen: (string | null)[] = [];
		const watch = $effect.root(() => {
			$effect(() => void seen.push(shown.current));
		});
		flushSync();
		source.path = '/p/b.ts';
		flushSync();
		source.path = '/p/c.ts';
		flushSync();
		frame();
		flushSync();
		expect(shown.current).toBe('/p/c.ts');
		expect(seen).toEqual(['/p/a.ts', '/p/c.ts']);
		watch();
		stop();
	});

	test('going back to the shown value before the frame leaves it as it is', () => {
		const { source, shown, stop } = follow('/p/a.ts');
		source.path = null;
		flushSync();
		source.path = '/p/a.ts';
		flushSync();
		frame();
		expect(shown.current).toBe('/p/a.ts');
		stop();
	});
});
