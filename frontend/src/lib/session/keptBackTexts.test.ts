import { expect, test } from 'vitest';
import { KeptBackTexts, shownSessionIndex } from './keptBackTexts';

/** A fetch whose answers the test releases by hand, recording what was asked and how many at once. */
function manualFetch() {
	const asked: number[] = [];
	const waiting: { index: number; settle: (ok: boolean) => void }[] = [];
	let running = 0;
	let most = 0;
	const fetch = (index: number) =>
		new Promise<unknown>((resolve, reject) => {
			asked.push(index);
			most = Math.max(most, ++running);
			waiting.push({
				index,
				settle: (ok) => {
					running--;
					if (ok) resolve(`history ${index}`);
					else reject('bridge down');
				}
			});
		});
	const next = async (ok = true) => {
		for (let i = 0; i < 10 && waiting.length === 0; i++) await Promise.resolve();
		waiting.shift()!.settle(ok);
		await Promise.resolve();
	};
	return { fetch, asked, next, most: () => most };
}

test('histories are fetched once each, one at a time, in the order first asked; empty ones never', async () => {
	const f = manualFetch();
	const h = new KeptBackTexts(f.fetch, [5, 0, 7, 9]);
	const shown = h.text(2);
	const all = h.fetchAll();
	const again = h.text(2);
	expect(await h.text(1)).toBe('');
	for (let i = 0; i < 3; i++) await f.next();
	await all;
	expect(await shown).toBe('history 2');
	expect(await again).toBe('history 2');
	expect(await h.text(3)).toBe('history 3');
	expect(f.asked).toEqual([2, 0, 3]);
	expect(f.most()).toBe(1);
});

test('a failed fetch fails its callers and is tried again by the next call', async () => {
	const f = manualFetch();
	const h = new KeptBackTexts(f.fetch, [4]);
	const first = h.text(0);
	await f.next(false);
	await expect(first).rejects.toBe('bridge down');
	const second = h.text(0);
	await f.next(true);
	expect(await second).toBe('history 0');
	expect(f.asked).toEqual([0, 0]);
});

test('a released history is not fetched by the background pass', async () => {
	const f = manualFetch();
	const h = new KeptBackTexts(f.fetch, [5, 6]);
	const shown = h.text(0);
	await f.next();
	expect(await shown).toBe('history 0');
	h.release(0);
	const all = h.fetchAll();
	await f.next();
	await all;
	expect(f.asked).toEqual([0, 1]);
});

test('an answer that is no text fails like a fetch', async () => {
	const h = new KeptBackTexts(async () => null, [3]);
	await expect(h.text(0)).rejects.toBe('session-history-gone');
});

test.each([
	{ what: 'the active one of the project', roots: ['/a', '/b', '/b', '/b'], active: [true, false, true, false], root: '/b', index: 2 },
	{ what: 'the last active one when several are', roots: ['/b', '/b', '/b'], active: [true, false, true], root: '/b', index: 2 },
	{ what: 'the last one without an active one', roots: ['/b', '/b', '/a'], active: [false, false, true], root: '/b', index: 1 },
	{ what: 'none in a project without sessions', roots: ['/a'], active: [true], root: '/b', index: -1 },
	{ what: 'none without a project', roots: ['/a'], active: [true], root: null, index: -1 }
])('the shown session: $what', ({ roots, active, root, index }) => {
	const sessions = roots.map((projectRoot, i) => ({ projectRoot, active: active[i] }));
	expect(shownSessionIndex(sessions, root)).toBe(index);
});
