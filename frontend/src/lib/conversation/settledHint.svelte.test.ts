import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { HINT_HOLD_MS, SettledHint } from './settledHint.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each step: after `at` ms the hint wanted becomes `want`; `shown` lists what shows at given times.
test.each([
	{
		name: 'the agent ready after starting: its hint waits like any other',
		steps: [{ at: 0, want: 'convWrite' }],
		shown: [
			[HINT_HOLD_MS - 1, 'convStarting'],
			[HINT_HOLD_MS, 'convWrite']
		]
	},
	{
		name: 'gone after starting',
		steps: [{ at: 0, want: 'convNoAgent' }],
		shown: [
			[HINT_HOLD_MS - 1, 'convStarting'],
			[HINT_HOLD_MS, 'convNoAgent']
		]
	},
	{
		name: 'ready for a moment, then starting again: nothing changes',
		steps: [
			{ at: 0, want: 'convWrite' },
			{ at: 250, want: 'convStarting' }
		],
		shown: [
			[249, 'convStarting'],
			[250 + HINT_HOLD_MS, 'convStarting']
		]
	},
	{
		name: 'two changes in a row: only the last shows, once it held',
		steps: [
			{ at: 0, want: 'convWrite' },
			{ at: 300, want: 'convAnswerPrompt' }
		],
		shown: [
			[HINT_HOLD_MS, 'convStarting'],
			[300 + HINT_HOLD_MS - 1, 'convStarting'],
			[300 + HINT_HOLD_MS, 'convAnswerPrompt']
		]
	}
] as const)('$name', async ({ steps, shown }) => {
	const hint = new SettledHint('convStarting');
	const seen: string[] = [];
	const wants = steps.map((s) => ({ at: s.at, run: () => hint.want(s.want) }));
	const looks = shown.map(([at]) => ({ at, run: () => void seen.push(`${at}:${hint.shown}`) }));
	let now = 0;
	// A change and a look at the same time: the change first.
	for (const e of [...wants, ...looks].sort((a, b) => a.at - b.at)) {
		await vi.advanceTimersByTimeAsync(e.at - now);
		now = e.at;
		e.run();
	}
	expect(seen).toEqual(shown.map(([at, want]) => `${at}:${want}`));
	hint.dispose();
});

test('the first hint shows at once', () => {
	expect(new SettledHint('convWrite').shown).toBe('convWrite');
});
