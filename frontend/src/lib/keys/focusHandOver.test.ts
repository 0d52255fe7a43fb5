import { afterEach, expect, test, vi } from 'vitest';
import { focusReturn, type FocusTarget } from '../dialogs/focusReturn';
import { markFocus } from './focusHandOver';

/** A stand-in for an element of the page: in an overlay or not. */
class El implements FocusTarget {
	isConnected = true;
	constructor(
		readonly name: string,
		private readonly page: Page,
		private readonly inOverlay = false
	) {}
	closest(selector: string): unknown {
		return selector === '[data-overlay]' && this.inOverlay ? this : null;
	}
	focus(): void {
		this.page.activeElement = this;
	}
}

class Page {
	body = { name: 'body' };
	activeElement: El | { name: string } | null = this.body;
	readonly editor = new El('editor', this);
	readonly button = new El('button', this);
	readonly terminal = new El('terminal', this);
	readonly paletteField = new El('palette field', this, true);
	readonly dialogButton = new El('dialog button', this, true);
}

afterEach(() => vi.unstubAllGlobals());

const rows: { name: string; at: keyof Page | null; inOverlay?: boolean; meanwhile: (p: Page) => void; due: boolean }[] = [
	{ name: 'the focus stayed where it was', at: 'editor', meanwhile: () => {}, due: true },
	{ name: 'what held it went away and it fell to the body', at: 'editor', meanwhile: (p) => (p.activeElement = p.body), due: true },
	{ name: 'nothing holds it at all', at: 'editor', meanwhile: (p) => (p.activeElement = null), due: true },
	{ name: 'nothing had it and nothing has it', at: null, meanwhile: () => {}, due: true },
	{ name: 'the person put it on a button', at: 'editor', meanwhile: (p) => p.button.focus(), due: false },
	{ name: 'the person put it somewhere after nothing had it', at: null, meanwhile: (p) => p.button.focus(), due: false },
	{ name: 'a dialog opened meanwhile and holds it', at: 'editor', meanwhile: (p) => p.dialogButton.focus(), due: false },
	{
		name: 'decided in the palette, which gave it back to where it was before',
		at: 'paletteField',
		inOverlay: true,
		meanwhile: (p) => p.terminal.focus(),
		due: true
	},
	{
		name: 'decided in the palette, then put elsewhere',
		at: 'paletteField',
		inOverlay: true,
		meanwhile: (p) => p.button.focus(),
		due: false
	}
];

test.each(rows)('a hand-over decided earlier: $name', ({ at, inOverlay, meanwhile, due }) => {
	const page = new Page();
	vi.stubGlobal('document', page);
	let close = () => {};
	if (inOverlay) {
		// The palette opened over the terminal and took the focus.
		page.terminal.focus();
		close = focusReturn.hold();
	}
	if (at) (page[at] as El).focus();
	else page.activeElement = page.body;
	const handOver = markFocus();
	close();
	meanwhile(page);
	expect(handOver.due).toBe(due);
});

test('without a page to look at, a hand-over is always due', () => {
	expect(markFocus().due).toBe(true);
});
