import { describe, expect, test } from 'vitest';
import { AGE_MS, afterClose, agedTabs, cycleIndex, loadTabSeen, pruneTabSeen, tabAged } from './tabMemory';

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;

describe('tab order', () => {
	test.each([
		{ name: 'forward', at: 0, step: 1, count: 3, want: 1 },
		{ name: 'forward wraps', at: 2, step: 1, count: 3, want: 0 },
		{ name: 'backward wraps', at: 0, step: -1, count: 3, want: 2 },
		{ name: 'no active forward starts at first', at: -1, step: 1, count: 3, want: 0 },
		{ name: 'no active backward', at: -1, step: -1, count: 3, want: 1 }
	] as const)('cycle $name', ({ at, step, count, want }) => expect(cycleIndex(at, step, count)).toBe(want));

	test.each([
		// Closing the third of five: the former fourth now stands third.
		{ name: 'middle', at: 2, left: 4, want: 2 },
		{ name: 'last', at: 4, left: 4, want: 3 },
		{ name: 'first', at: 0, left: 2, want: 0 },
		{ name: 'only', at: 0, left: 0, want: -1 }
	])('after close $name', ({ at, left, want }) => expect(afterClose(at, left)).toBe(want));
});

describe('tab memory', () => {
	test.each([
		{ name: 'absent', text: null, want: {} },
		{ name: 'bad json', text: '{', want: {} },
		{ name: 'array', text: '[1]', want: {} },
		{ name: 'filters', text: '{"/a":5,"rel":9,"/b":-1,"/c":"x","/d":1e400}', want: { '/a': 5 } }
	])('load $name', ({ text, want }) => expect(loadTabSeen(text)).toEqual(want));

	test.each([
		{ name: 'eight days', time: NOW - 8 * DAY, want: true },
		{ name: 'six days', time: NOW - 6 * DAY, want: false },
		{ name: 'exactly a week', time: NOW - AGE_MS, want: false },
		{ name: 'no time', time: undefined, want: false }
	])('aged: $name', ({ time, want }) => expect(tabAged(time, NOW)).toBe(want));

	test('aged tabs skip the active, dirty, conflicted and untitled ones', () => {
		const old = NOW - 8 * DAY;
		const tab = (id: string, extra = {}) => ({ id, path: id, dirty: false, conflict: false, ...extra });
		const tabs = [tab('/a'), tab('/b', { dirty: true }), tab('/c', { conflict: true }), tab('/d'), tab('/e'), { ...tab('u'), path: null }];
		const seen = { '/a': old, '/b': old, '/c': old, '/d': old, '/e': NOW - DAY };
		expect(agedTabs(tabs, seen, '/d', NOW).map((t) => t.id)).toEqual(['/a']);
	});

	test('prune keeps open paths and the 200 newest', () => {
		const seen: Record<string, number> = { '/open': NOW - 30 * DAY, '/gone': NOW - 30 * DAY };
		for (let i = 0; i < 250; i++) seen[`/f${i}`] = NOW - i * 1000;
		const kept = pruneTabSeen(seen, ['/open'], NOW);
		expect(Object.keys(kept)).toHaveLength(200);
		expect(kept['/open']).toBeUndefined(); // the oldest go first, open or not
		expect(kept['/f0']).toBe(NOW);
		expect(kept['/f199']).toBeDefined();
		expect(kept['/f200']).toBeUndefined();
		expect(pruneTabSeen({ '/open': 1, '/gone': 1 }, ['/open'], NOW)).toEqual({ '/open': 1 });
	});
});
