import { expect, test } from 'vitest';
import { isStalled, needsProbe, showStall, stallInput, type StallInput } from './stall';

const NOW = 1_000_000;
const at = (over: Partial<StallInput>): StallInput => ({
	status: 'working',
	lastActivityMs: NOW - 30_000,
	nowMs: NOW,
	reachable: null,
	probedAtMs: null,
	...over
});

test.each([
	{ name: 'silent 19,999 ms', input: at({ lastActivityMs: NOW - 19_999 }), stalled: false },
	{ name: 'silent 20,000 ms', input: at({ lastActivityMs: NOW - 20_000 }), stalled: true },
	{ name: 'waiting counts as busy', input: at({ status: 'waiting' }), stalled: true },
	{ name: 'idle never stalls', input: at({ status: 'idle' }), stalled: false }
])('stalled: $name', ({ input, stalled }) => expect(isStalled(input)).toBe(stalled));

test.each([
	{ name: 'never probed', input: at({}), probe: true },
	{ name: 'probed 20,000 ms ago', input: at({ probedAtMs: NOW - 20_000 }), probe: true },
	{ name: 'probed 19,999 ms ago', input: at({ probedAtMs: NOW - 19_999 }), probe: false },
	{ name: 'not stalled', input: at({ lastActivityMs: NOW - 1000 }), probe: false }
])('probe: $name', ({ input, probe }) => expect(needsProbe(input)).toBe(probe));

test.each([
	{ name: 'false, 60,000 ms old', input: at({ reachable: false, probedAtMs: NOW - 60_000 }), show: true },
	{ name: 'false, 60,001 ms old', input: at({ reachable: false, probedAtMs: NOW - 60_001 }), show: false },
	{ name: 'unknown', input: at({ reachable: null, probedAtMs: NOW - 1000 }), show: false },
	{ name: 'reachable', input: at({ reachable: true, probedAtMs: NOW - 1000 }), show: false },
	{ name: 'new activity hides it', input: at({ reachable: false, probedAtMs: NOW - 1000, lastActivityMs: NOW - 10 }), show: false },
	{ name: 'idle hides it', input: at({ status: 'idle', reachable: false, probedAtMs: NOW - 1000 }), show: false }
])('show: $name', ({ input, show }) => expect(showStall(input)).toBe(show));

test('a session that never reported activity is measured from the probe clock', () => {
	const input = stallInput('working', undefined, undefined, NOW);
	expect(input).toEqual({ status: 'working', lastActivityMs: NOW, nowMs: NOW, reachable: null, probedAtMs: null });
	expect(isStalled(input)).toBe(false);
	expect(stallInput('working', 5, { reachable: false, at: 7 }, NOW)).toMatchObject({ reachable: false, probedAtMs: 7 });
});
