import { describe, expect, test } from 'vitest';
import { FocusReturn, type FocusDocument, type FocusTarget } from './focusReturn';

/** A stand-in for an element: in an overlay or not, still in the page or not. */
class El implements FocusTarget {
	isConnected = true;
	constructor(
		readonly name: string,
		readonly inOverlay = false,
		private readonly page: Page
	) {}
	closest(selector: string): unknown {
		return selector === '[data-overlay]' && this.inOverlay ? this : null;
	}
	focus(): void {
		this.page.activeElement = this;
	}
}

class Page implements FocusDocument {
	body = { name: 'body' };
	activeElement: El | null = null;
	el(name: string, inOverlay = false): El {
		return new El(name, inOverlay, this);
	}
	get focused(): string {
		return this.activeElement?.name ?? 'nothing';
	}
	blur(): void {
		this.activeElement = null;
	}
}

type Step = (p: Page, f: FocusReturn, els: Record<string, El>) => void;

const rows: { name: string; steps: Step[]; expected: string }[] = [
	{
		name: 'a dialog closed with Escape gives the focus back to the terminal',
		steps: [
			(p, f, e) => {
				e.terminal.focus();
				const close = f.hold();
				e.slider.focus();
				close();
			}
		],
		expected: 'terminal'
	},
	{
		name: 'a menu that opens a dialog: the focus goes back to where it was before the menu',
		steps: [
			(p, f, e) => {
				e.tree.focus();
				const closeMenu = f.hold();
				e.menuItem.focus();
				const closeDialog = f.hold();
				closeMenu();
				e.dialogButton.focus();
				closeDialog();
			}
		],
		expected: 'tree'
	},
	{
		name: 'the menu closes before the dialog opens: the dialog returns to the same place',
		steps: [
			(p, f, e) => {
				e.tree.focus();
				const closeMenu = f.hold();
				e.menuItem.focus();
				closeMenu();
				const closeDialog = f.hold();
				e.dialogButton.focus();
				closeDialog();
			}
		],
		expected: 'tree'
	},
	{
		name: 'an action that put the focus in the editor keeps it there',
		steps: [
			(p, f, e) => {
				e.terminal.focus();
				const close = f.hold();
				e.input.focus();
				e.editor.focus();
				close();
			}
		],
		expected: 'editor'
	},
	{
		name: 'focus left on the body counts as lost',
		steps: [
			(p, f, e) => {
				e.editor.focus();
				const close = f.hold();
				p.activeElement = null;
				close();
			}
		],
		expected: 'editor'
	},
	{
		name: 'a place that went away meanwhile is not focused',
		steps: [
			(p, f, e) => {
				e.tree.focus();
				const close = f.hold();
				e.input.focus();
				e.tree.isConnected = false;
				close();
			}
		],
		expected: 'input'
	},
	{
		name: 'opened from nowhere: nothing is focused on closing',
		steps: [
			(p, f, e) => {
				p.blur();
				const close = f.hold();
				e.input.focus();
				close();
			}
		],
		expected: 'input'
	},
	{
		name: 'closing twice counts once: a second overlay still open keeps the focus',
		steps: [
			(p, f, e) => {
				e.terminal.focus();
				const closeA = f.hold();
				const closeB = f.hold();
				e.input.focus();
				closeA();
				closeA();
				expect(p.focused).toBe('input');
				closeB();
			}
		],
		expected: 'terminal'
	}
];

describe('focus after an overlay closes', () => {
	test.each(rows)('$name', ({ steps, expected }) => {
		const page = new Page();
		const f = new FocusReturn(() => page);
		const els = {
			terminal: page.el('terminal'),
			editor: page.el('editor'),
			tree: page.el('tree'),
			slider: page.el('slider', true),
			input: page.el('input', true),
			menuItem: page.el('menuItem', true),
			dialogButton: page.el('dialogButton', true)
		};
		for (const step of steps) step(page, f, els);
		expect(page.focused).toBe(expected);
	});
});
