import { expect, test } from 'vitest';
import { FollowRule, INTENT_MS, isScrollKey } from './followRule';

/** A view whose top row `y` and the newest rows' top `base` move as the steps say. */
function setUp() {
	const view = { y: 100, base: 100, toBottom: 0 };
	let now = 0;
	const follow = new FollowRule(
		{
			atBottom: () => view.y === view.base,
			scrollToBottom: () => {
				view.toBottom++;
				view.y = view.base;
			}
		},
		() => now
	);
	return { view, follow, wait: (ms: number) => (now += ms) };
}

type Step = 'wheel' | 'down' | 'up' | 'bottom' | ['wait', number] | ['move', number] | ['output', number];

const cases: { name: string; steps: Step[]; y: number; toBottom: number }[] = [
	// The emulator's own clamp after a clear: nobody touched it, so back to the newest rows.
	{
		name: 'a move nobody made goes back to the bottom',
		steps: [
			['wait', 5000],
			['move', 0]
		],
		y: 100,
		toBottom: 1
	},
	{ name: 'a wheel turn keeps its place', steps: ['wheel', ['move', 60]], y: 60, toBottom: 0 },
	{
		name: 'and keeps it while output goes on, long after',
		steps: ['wheel', ['move', 60], ['wait', 10_000], ['output', 300]],
		y: 60,
		toBottom: 0
	},
	{ name: 'a wheel turn long ago does not count', steps: ['wheel', ['wait', INTENT_MS + 1], ['move', 0]], y: 100, toBottom: 1 },
	{ name: 'a held scroll bar counts however long it is held', steps: ['down', ['wait', 5000], ['move', 10]], y: 10, toBottom: 0 },
	{ name: 'and for a moment after it is let go', steps: ['down', 'up', ['wait', INTENT_MS - 1], ['move', 10]], y: 10, toBottom: 0 },
	// Back at the bottom the next stray move is the emulator's again.
	{
		name: 'coming back to the bottom ends the hold',
		steps: ['wheel', ['move', 60], 'bottom', ['wait', 5000], ['move', 0]],
		y: 100,
		toBottom: 1
	},
	{ name: 'output with the view at the bottom leaves it alone', steps: [['output', 200]], y: 200, toBottom: 0 }
];

test.each(cases)('$name', ({ steps, y, toBottom }) => {
	const { view, follow, wait } = setUp();
	for (const step of steps) {
		if (step === 'wheel') follow.intent();
		else if (step === 'down') follow.press(true);
		else if (step === 'up') follow.press(false);
		else if (step === 'bottom') {
			view.y = view.base;
			follow.check();
		} else if (step[0] === 'wait') wait(step[1]);
		else {
			if (step[0] === 'output') {
				// Output scrolls a view at the bottom along; a view held up stays where it is.
				if (view.y === view.base) view.y = step[1];
				view.base = step[1];
			} else {
				view.y = step[1];
			}
			follow.check();
		}
	}
	expect(view.y).toBe(y);
	expect(view.toBottom).toBe(toBottom);
});

test.each([
	[{ key: 'PageUp', shiftKey: true }, true],
	[{ key: 'End', shiftKey: true }, true],
	[{ key: 'PageUp', shiftKey: false }, false],
	[{ key: 'a', shiftKey: true }, false]
])('scrolling key %o: %s', (e, expected) => {
	expect(isScrollKey(e)).toBe(expected);
});
