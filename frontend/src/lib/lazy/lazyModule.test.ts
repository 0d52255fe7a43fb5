import { expect, test } from 'vitest';
import { installFakeBridge } from '../ipc/fake';
import { loadWhenIdle } from './idleLoads';
import { LazyModule } from './lazyModule.svelte';

test('a module loads once for every caller and is there once loaded', async () => {
	let loads = 0;
	const lazy = new LazyModule(async () => ({ n: ++loads }));
	expect(lazy.value).toBeNull();
	const [a, b] = await Promise.all([lazy.load(), lazy.load()]);
	expect(a).toBe(b);
	expect(lazy.value).toBe(a);
	await lazy.load();
	expect(loads).toBe(1);
});

test('a load that failed is tried again by the next caller', async () => {
	let fail = true;
	const lazy = new LazyModule(async () => {
		if (fail) throw new Error('chunk missing');
		return 'loaded';
	});
	await expect(lazy.load()).rejects.toThrow('chunk missing');
	expect(lazy.value).toBeNull();
	fail = false;
	await expect(lazy.load()).resolves.toBe('loaded');
	expect(lazy.value).toBe('loaded');
});

test('idle loads go one pause each, in order, past a part that fails', async () => {
	const seen: string[] = [];
	const part = (name: string, ok = true) => ({
		load: async () => {
			seen.push(name);
			if (!ok) throw new Error(name);
		}
	});
	const pauses: (() => void)[] = [];
	const done = loadWhenIdle([part('terminal', false), part('conversation')], (run) => pauses.push(run));
	const settle = () => new Promise((r) => setTimeout(r, 0));
	await settle();
	expect(seen).toEqual([]);
	pauses.shift()!();
	await settle();
	expect(seen).toEqual(['terminal']);
	pauses.shift()!();
	await done;
	expect(seen).toEqual(['terminal', 'conversation']);
});

test('a part that fails in a pause is logged', async () => {
	const { bridge, restore } = installFakeBridge();
	bridge.resolve('frontend_log', null);
	try {
		const failing = { load: () => Promise.reject(new Error('chunk missing')) };
		await loadWhenIdle([failing, { load: async () => {} }], (run) => run());
		await new Promise((r) => setTimeout(r, 0));
		expect(bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: 'loading a part in a pause: chunk missing' }]);
	} finally {
		restore();
	}
});

test('a part cut off as the page leaves is not logged, and none is begun after', async () => {
	const { bridge, restore } = installFakeBridge();
	bridge.resolve('frontend_log', null);
	try {
		let left = false;
		const begun: string[] = [];
		const cutOff = {
			load: () => {
				begun.push('terminal');
				left = true;
				return Promise.reject(new TypeError('Importing a module script failed.'));
			}
		};
		const next = { load: async () => void begun.push('conversation') };
		await loadWhenIdle(
			[cutOff, next],
			(run) => run(),
			() => left
		);
		await new Promise((r) => setTimeout(r, 0));
		expect(begun).toEqual(['terminal']);
		expect(bridge.callsOf('frontend_log')).toEqual([]);
	} finally {
		restore();
	}
});
