import { describe, expect, test } from 'vitest';
import { menuKeyTarget, menuStartIndex } from './menuKeys';

const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
	key: k,
	shiftKey: false,
	ctrlKey: false,
	altKey: false,
	metaKey: false,
	...mods
});

describe('menuKeyTarget', () => {
	test.each([
		{ name: 'Down moves to the next item', e: key('ArrowDown'), at: 0, count: 3, to: 1 },
		{ name: 'Down from the last item wraps to the first', e: key('ArrowDown'), at: 2, count: 3, to: 0 },
		{ name: 'Up from the first item wraps to the last', e: key('ArrowUp'), at: 0, count: 3, to: 2 },
		{ name: 'Down with the focus on no item takes the first', e: key('ArrowDown'), at: -1, count: 3, to: 0 },
		{ name: 'Up with the focus on no item takes the last', e: key('ArrowUp'), at: -1, count: 3, to: 2 },
		{ name: 'Home and End go to the ends', e: key('End'), at: 0, count: 4, to: 3 },
		{ name: 'Home', e: key('Home'), at: 3, count: 4, to: 0 },
		{ name: 'Tab stays in the menu', e: key('Tab'), at: 2, count: 3, to: 0 },
		{ name: 'Shift+Tab goes back', e: key('Tab', { shiftKey: true }), at: 1, count: 3, to: 0 },
		// How the web view reports Shift+Tab: no key name, the Tab key's position.
		{
			name: 'Shift+Tab as the web view reports it',
			e: { ...key('Unidentified', { shiftKey: true }), code: 'Tab' },
			at: 0,
			count: 3,
			to: 2
		},
		// The page's shortcuts (Ctrl+Tab cycles tabs) still reach the page.
		{ name: "a key with Ctrl is not the menu's", e: key('Tab', { ctrlKey: true }), at: 0, count: 3, to: null },
		{ name: "Enter is the focused button's own", e: key('Enter'), at: 0, count: 3, to: null },
		{ name: 'a menu without items takes no key', e: key('ArrowDown'), at: -1, count: 0, to: null }
	])('$name', ({ e, at, count, to }) => {
		expect(menuKeyTarget(e, at, count)).toBe(to);
	});
});

test.each([
	{ ids: ['work-files', 'work-context'], selected: 'work-context', at: 1 },
	{ ids: ['a', 'b'], selected: null, at: 0 },
	{ ids: ['a', 'b'], selected: 'gone', at: 0 }
])('a menu opens with the focus on item $at of $ids (current $selected)', ({ ids, selected, at }) => {
	expect(menuStartIndex(ids, selected)).toBe(at);
});
