import { describe, expect, test } from 'vitest';
import { clickInPlace, dragSidebarWidth, dragTermHeight, storableLayout } from './limits';
import { Layout } from './layout.svelte';

describe('resize limits', () => {
	test.each([
		{ name: '500 px to the right stops at 460', start: 248, dx: 500, want: 460 },
		{ name: 'far to the left stops at 180', start: 248, dx: -900, want: 180 },
		{ name: 'within the limits follows the pointer', start: 248, dx: 52, want: 300 }
	])('sidebar: $name', ({ start, dx, want }) => {
		expect(dragSidebarWidth(start, 100, 100 + dx)).toBe(want);
	});

	test.each([
		{ name: 'dragging up makes it taller', window: 900, dy: -100, want: 380 },
		{ name: 'a 900 px window allows at most 640', window: 900, dy: -2000, want: 640 },
		{ name: 'dragging far down stops at 100', window: 900, dy: 2000, want: 100 },
		{ name: 'in a window under 360 px the upper bound wins', window: 300, dy: 0, want: 40 }
	])('terminal: $name', ({ window, dy, want }) => {
		expect(dragTermHeight(280, 500, 500 + dy, window)).toBe(want);
	});

	test('the terminal separator does nothing while the editor is collapsed', () => {
		const layout = new Layout();
		layout.collapseEditor();
		layout.dragTerminal(280, 500, 300, 900);
		expect(layout.termHeight).toBe(280);
		layout.expandEditor();
		layout.dragTerminal(280, 500, 300, 900);
		expect(layout.termHeight).toBe(480);
	});

	test.each([
		{ name: '3 px is a click', dx: 3, dy: -3, want: true },
		{ name: '4 px is a click', dx: 4, dy: 0, want: true },
		{ name: '5 px is a drag', dx: 0, dy: 5, want: false }
	])('$name', ({ dx, dy, want }) => {
		expect(clickInPlace({ x: 10, y: 10 }, { x: 10 + dx, y: 10 + dy })).toBe(want);
	});
});

describe('storableLayout', () => {
	test('sizes are brought into the stored ranges and odd numbers get their defaults', () => {
		expect(storableLayout({ sidebarWidth: 900, termHeight: 1300, termVisible: false, editorCollapsed: true })).toEqual({
			sidebarWidth: 800,
			termHeight: 1200,
			termVisible: false,
			editorCollapsed: true
		});
		expect(storableLayout({ sidebarWidth: NaN, termHeight: 40, termVisible: true, editorCollapsed: false })).toEqual({
			sidebarWidth: 248,
			termHeight: 80,
			termVisible: true,
			editorCollapsed: false
		});
	});
});
