// The height a turn will have before it is drawn, guessed from what it holds: the list's spacers
// and its scroll bar are made of these guesses for every turn not measured yet, so a guess far off
// (one height for every turn) made the scroll bar shrink and jump as turns were drawn, and a turn
// coming in above the view pushed the text down while the user scrolled up.
import type { AgentBlock, Group, WorkItem } from './conversationGroups';

// The view's type: 13 px text at line height 1.55, code at 1.45, and an average letter width.
const TEXT_LINE = 20.15;
const CODE_LINE = 18.85;
const OUT_LINE = 17;
const LETTER_PX = 6.7;
const CODE_LETTER_PX = 7.8;
/** Prose stops at 74 letters of the view's type, however wide the list. */
const PROSE_MAX_PX = 74 * 7.3;

/** Lines `text` wraps into at `perLine` letters a line. */
export function wrappedLines(text: string, perLine: number): number {
	return textLines(text, perLine, false).lines;
}

// One pass without splitting the text: a long transcript guesses every turn in its first frame.
// With `blankApart`, blank lines are counted apart instead of as lines.
function textLines(text: string, perLine: number, blankApart: boolean): { lines: number; blank: number } {
	const width = Math.max(8, Math.floor(perLine));
	let lines = 0;
	let blank = 0;
	let start = 0;
	for (;;) {
		const nl = text.indexOf('\n', start);
		const end = nl < 0 ? text.length : nl;
		let first = start;
		while (first < end && text.charCodeAt(first) <= 32) first++;
		if (first < end) lines += Math.ceil((end - start) / width);
		else if (blankApart) blank += 1;
		else lines += 1;
		if (nl < 0) return { lines, blank };
		start = nl + 1;
	}
}

// Paragraph breaks are margins, not lines.
function proseHeight(text: string, px: number): number {
	const { lines, blank } = textLines(text, Math.min(px, PROSE_MAX_PX) / LETTER_PX, true);
	return Math.max(1, lines) * TEXT_LINE + blank * 6;
}

function workHeight(list: readonly WorkItem[], px: number): number {
	// A block with a failed command or edit opens by itself, showing why it failed.
	let h = 8 + 18;
	let open = false;
	for (const step of list) {
		const failed = step.kind === 'run' ? step.done && step.ok === false : step.kind === 'change' && step.failed === true;
		if (!failed) continue;
		open = true;
		const output = step.kind === 'trace' ? '' : step.output;
		if (output) h += Math.min(280, wrappedLines(output, (px - 40) / CODE_LETTER_PX) * OUT_LINE + 14) + 6;
	}
	return open ? h + 4 + list.length * 21 : h;
}

function blockHeight(block: AgentBlock, px: number): number {
	if (block.kind === 'work') return workHeight(block.list, px);
	const item = block.item;
	switch (item.kind) {
		case 'say':
			return proseHeight(item.text, px) + 8;
		case 'code':
			return 8 + 2 + 24 + Math.min(320, 16 + wrappedLines(item.text, 1e9) * CODE_LINE);
		case 'note':
			return 30;
		case 'ask':
			return 24 + item.questions.reduce((h, q) => h + 28 + q.options.length * 40, 0);
		default:
			return TEXT_LINE;
	}
}

/** The guessed height in pixels of `group` drawn `width` pixels wide, after `prev`. */
export function estimateGroupHeight(group: Group, prev: Group | undefined, width: number): number {
	const px = Math.max(120, width);
	const sameSide = prev !== undefined && prev.role === group.role && prev.day === group.day;
	// A turn that continues the one before it has no head of its own (most often, not always).
	let h = sameSide ? 4 : 10 + 26;
	if (group.day !== '' && group.day !== prev?.day) h += 32;
	if (group.role === 'user') {
		const item = group.item;
		if (item.kind === 'cmd') return h + 24 + (item.output ? Math.min(280, wrappedLines(item.output, px / CODE_LETTER_PX) * 14) + 4 : 0);
		// The bubble's own padding and border, its text narrower by as much.
		h += 16 + proseHeight(item.text, Math.min(px, PROSE_MAX_PX) - 26);
		if (item.refs?.length) h += 34;
		return Math.round(h);
	}
	for (const block of group.blocks) h += blockHeight(block, px);
	return Math.round(h);
}

/**
 * The guessed heights of a list of turns by key, kept from one list to the next: a line appended
 * to a long conversation guesses again only the turns from the first one that changed on (a turn's
 * guess depends on the turn before it), and a new width guesses them all again.
 */
export class TurnGuesses {
	#groups: readonly Group[] = [];
	#width = -1;
	#byKey = new Map<string, number>();

	update(groups: readonly Group[], width: number): ReadonlyMap<string, number> {
		let from = 0;
		if (width === this.#width) {
			const same = Math.min(groups.length, this.#groups.length);
			while (from < same && groups[from] === this.#groups[from]) from++;
		} else this.#byKey.clear();
		for (let i = from; i < this.#groups.length; i++) this.#byKey.delete(this.#groups[i].key);
		for (let i = from; i < groups.length; i++) this.#byKey.set(groups[i].key, estimateGroupHeight(groups[i], groups[i - 1], width));
		this.#groups = groups;
		this.#width = width;
		return this.#byKey;
	}

	/** The guess for a turn of the last list, undefined for any other key. */
	get(key: string): number | undefined {
		return this.#byKey.get(key);
	}
}
