import { expect, test } from 'vitest';
import { pageCanvas, pixelRatio, renderWidth } from './pdfLayout';

test.each([
	{ name: 'narrow pane', column: 250, want: 320 },
	{ name: 'wide pane', column: 1600, want: 1200 },
	{ name: 'no width', column: 0, want: 720 },
	{ name: 'in range', column: 900, want: 900 }
])('render width: $name', ({ column, want }) => expect(renderWidth(column)).toBe(want));

test('a dense screen is capped at two', () => {
	expect(pixelRatio(3)).toBe(2);
	expect(pixelRatio(undefined)).toBe(1);
	// A page 600 points wide in a 900 px pane on a ratio-3 screen: 1800 canvas pixels shown 900 wide.
	const c = pageCanvas(600, 800, renderWidth(900), pixelRatio(3));
	expect([c.pixelWidth, c.cssWidth, c.pixelHeight, c.cssHeight]).toEqual([1800, 900, 2400, 1200]);
});
