import { describe, expect, test } from 'vitest';
import { Prompt, Question } from './dialogs.svelte';
import { menuPosition, originInsets, promptSelection, zoomFrame } from './geometry';
import { lastPressOrigin, notePress, pressOrigin } from './pressOrigin';

const actions = [
	{ id: 'save', label: 'Save', tone: 'primary' as const },
	{ id: 'cancel', label: 'Cancel' }
];

describe('askDialog', () => {
	test('resolves with the picked id and closes', async () => {
		const q = new Question();
		const answer = q.ask('Title', 'Body', actions);
		expect(q.open).toBe(true);
		q.pick('save');
		expect(q.open).toBe(false);
		await expect(answer).resolves.toBe('save');
	});

	test('a new question answers the pending one with "cancel"', async () => {
		const q = new Question();
		const first = q.ask('First', '', actions);
		const second = q.ask('Second', 'b', [{ id: 'go', label: 'Go' }]);
		await expect(first).resolves.toBe('cancel');
		expect(q.title).toBe('Second');
		expect(q.open).toBe(true);
		q.pick('go');
		await expect(second).resolves.toBe('go');
	});

	test('Escape answers "cancel" even without a cancel action', async () => {
		const q = new Question();
		const answer = q.ask('T', '', [{ id: 'ok', label: 'OK' }]);
		q.pick('cancel');
		await expect(answer).resolves.toBe('cancel');
	});

	test('a pick with nothing pending is harmless', () => {
		const q = new Question();
		expect(() => q.pick('x')).not.toThrow();
	});
});

describe('prompt', () => {
	test('confirm calls the callback once; cancel drops it', () => {
		const p = new Prompt();
		const got: string[] = [];
		p.ask('Rename', 'a.txt', (t) => got.push(t));
		p.confirm('b.txt');
		p.confirm('c.txt');
		expect(got).toEqual(['b.txt']);
		p.ask('Rename', 'a.txt', (t) => got.push(t));
		p.cancel();
		p.confirm('d.txt');
		expect(got).toEqual(['b.txt']);
		expect(p.open).toBe(false);
	});

	test.each([
		{ value: 'report.final.pdf', want: [0, 12] },
		{ value: '.env', want: [0, 4] },
		{ value: 'Makefile', want: [0, 8] },
		{ value: 'a.', want: [0, 1] },
		{ value: '', want: [0, 0] }
	])('selects $want of "$value"', ({ value, want }) => expect(promptSelection(value)).toEqual(want));
});

describe('zoom geometry', () => {
	const rect = { left: 100, top: 100, width: 400, height: 200 };

	test('an origin inside the element becomes its insets', () => {
		expect(originInsets(rect, { x: 150, y: 120, width: 20, height: 10 })).toEqual({
			left: 50,
			top: 20,
			right: 330,
			bottom: 170
		});
	});

	test('an origin outside is held inside the element', () => {
		expect(originInsets(rect, { x: 0, y: 0, width: 0, height: 0 })).toEqual({
			left: 0,
			top: 0,
			right: 399,
			bottom: 199
		});
		expect(originInsets(rect, { x: 900, y: 900 })).toEqual({ left: 399, top: 199, right: 0, bottom: 0 });
	});

	test('a value that is no number takes the lower bound', () => {
		expect(originInsets(rect, { x: Number.NaN, y: 120 }).left).toBe(0);
	});

	test('the clip opens to 64 px outside the element', () => {
		const insets = { left: 50, top: 20, right: 330, bottom: 170 };
		expect(zoomFrame(insets, 0, 8, 16)).toBe('clip-path: inset(20px 330px 170px 50px round 8px); opacity: 0;');
		expect(zoomFrame(insets, 1, 8, 16)).toBe('clip-path: inset(-64px -64px -64px -64px round 16px); opacity: 1;');
		expect(zoomFrame(insets, 0.5, 8, 16)).toBe('clip-path: inset(-22px 133px 53px -7px round 12px); opacity: 1;');
		expect(zoomFrame(insets, 0.1, 8, 10)).toContain('opacity: 0.3;');
	});
});

describe('menuPosition', () => {
	test('a menu opened at the right edge of a 1000 px window starts at 802 px', () => {
		expect(menuPosition({ x: 990, y: 10, itemCount: 3, windowWidth: 1000, windowHeight: 800 }).left).toBe(802);
	});

	test('a point menu near the bottom moves up by its estimated height', () => {
		expect(menuPosition({ x: 10, y: 790, itemCount: 3, windowWidth: 1000, windowHeight: 800 })).toEqual({
			left: 10,
			top: 800 - (3 * 30 + 12) - 8
		});
	});

	test('an anchored menu puts its first item on the origin', () => {
		const origin = { x: 200, y: 300, width: 80, height: 20 };
		expect(menuPosition({ x: 0, y: 0, origin, selectedId: 'a', itemCount: 3, windowWidth: 1000, windowHeight: 800 })).toEqual({
			left: 187,
			top: 290
		});
		expect(
			menuPosition({
				x: 0,
				y: 0,
				origin: { x: 2, y: 2, width: 10, height: 4 },
				selectedId: 'a',
				itemCount: 3,
				firstItemMiddle: 17,
				windowWidth: 1000,
				windowHeight: 800
			})
		).toEqual({ left: 8, top: 8 });
	});

	test('without a selected item an origin does not anchor', () => {
		const origin = { x: 200, y: 300, width: 80, height: 20 };
		expect(menuPosition({ x: 5, y: 6, origin, itemCount: 1, windowWidth: 1000, windowHeight: 800 })).toEqual({
			left: 5,
			top: 6
		});
	});
});

describe('press origin', () => {
	test('a press on a button gives its rectangle, elsewhere the point', () => {
		const button = { getBoundingClientRect: () => ({ left: 1, top: 2, width: 3, height: 4 }) as DOMRect };
		expect(pressOrigin({ closest: () => button }, 50, 60)).toEqual({ x: 1, y: 2, width: 3, height: 4 });
		expect(pressOrigin({ closest: () => null }, 50, 60)).toEqual({ x: 50, y: 60, width: 0, height: 0 });
	});

	test('a press counts for 1.5 s', () => {
		notePress({ x: 1, y: 1 }, 10_000);
		expect(lastPressOrigin(11_500)).toEqual({ x: 1, y: 1 });
		expect(lastPressOrigin(11_501)).toBeNull();
	});
});
