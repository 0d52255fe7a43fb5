// Syntax colours for very large documents, drawn from a parse of the lines in view only. The
// full grammar re-parses the whole document after every edit (tens of milliseconds a key at
// 100,000 lines) and parses it from the top before the end can be coloured; a window of a few
// hundred lines costs a millisecond or two wherever it stands, and less again when the last
// window's tree is reused for what an edit or a short scroll left as it was. The price: a
// construct that opens above the window (a long block comment, a template string) is not seen,
// and folding and syntax-aware indentation are off for such a document.
import type { ChangeSet, Text } from '@codemirror/state';
import { RangeSetBuilder, StateEffect, type Extension, type Range } from '@codemirror/state';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';
import type { Language } from '@codemirror/language';
import { TreeFragment, type ChangedRange, type Tree } from '@lezer/common';
import { highlightTree, type Highlighter } from '@lezer/highlight';
import { afterPaint } from '../../layout/afterPaint';

/** From this many characters on a document is coloured by its window. */
export const LARGE_DOCUMENT = 1 << 20;
/** Lines parsed above and below the range in view, so short scrolls stay coloured. */
const MARGIN_LINES = 40;

export interface Styled {
	from: number;
	to: number;
	classes: string;
}

/** The text parsed for the range `from`..`to`: whole lines, widened by the margin. */
function windowOf(doc: Text, from: number, to: number): { start: number; end: number } {
	const first = doc.line(Math.max(1, doc.lineAt(from).number - MARGIN_LINES));
	const last = doc.line(Math.min(doc.lines, doc.lineAt(to).number + MARGIN_LINES));
	return { start: first.from, end: last.to };
}

/**
 * Parses the window around a range, reusing the previous window's tree where the text it covers
 * is unchanged: an edit inside the window, or a window moved or grown by a scroll, re-parses
 * only around what changed. Anything else (an edit outside the window together with a move)
 * parses the window afresh.
 */
export class WindowParser {
	readonly #parser: Language['parser'];
	#fragments: readonly TreeFragment[] = [];
	#start = -1;
	#end = -1;

	constructor(parser: Language['parser']) {
		this.#parser = parser;
	}

	/** The tree of the window around `from`..`to` and where it starts; `changes` are the document's edits since the last call. */
	parse(doc: Text, from: number, to: number, changes?: ChangeSet): { tree: Tree; start: number } {
		const { start, end } = windowOf(doc, from, to);
		const fragments = this.#reusable(start, end, changes);
		const tree = this.#parser.parse(doc.sliceString(start, end), fragments);
		this.#start = start;
		this.#end = end;
		// Open at the end: the window's last lines may continue beyond it, so nothing touching it is reused.
		this.#fragments = TreeFragment.addTree(tree, [], true);
		return { tree, start };
	}

	/** The last tree's fragments moved to the new window, or none when they cannot be placed in it. */
	#reusable(start: number, end: number, changes?: ChangeSet): readonly TreeFragment[] {
		if (this.#start < 0) return [];
		const oldStart = this.#start;
		const oldEnd = this.#end;
		const ranges: ChangedRange[] = [];
		if (changes && !changes.empty) {
			// Edits are placed only when they all fall inside the old window and its start stays put.
			let inside = true;
			changes.iterChangedRanges((fromA, toA, fromB, toB) => {
				if (fromA < oldStart || toA > oldEnd) inside = false;
				ranges.push({ fromA: fromA - oldStart, toA: toA - oldStart, fromB: fromB - start, toB: toB - start });
			});
			const mappedEnd = changes.mapPos(oldEnd, 1);
			if (!inside || changes.mapPos(oldStart, -1) !== start || end < mappedEnd) return [];
			if (end > mappedEnd) ranges.push({ fromA: oldEnd - oldStart, toA: oldEnd - oldStart, fromB: mappedEnd - start, toB: end - start });
		} else {
			// A scroll: the text cut off or added above the old window, and below it, are the changes.
			if (start >= oldEnd || end <= oldStart) return [];
			if (start > oldStart) ranges.push({ fromA: 0, toA: start - oldStart, fromB: 0, toB: 0 });
			else if (start < oldStart) ranges.push({ fromA: 0, toA: 0, fromB: 0, toB: oldStart - start });
			if (end < oldEnd) ranges.push({ fromA: end - oldStart, toA: oldEnd - oldStart, fromB: end - start, toB: end - start });
			else if (end > oldEnd) ranges.push({ fromA: oldEnd - oldStart, toA: oldEnd - oldStart, fromB: oldEnd - start, toB: end - start });
		}
		return ranges.length ? TreeFragment.applyChanges(this.#fragments, ranges) : this.#fragments;
	}
}

/** The styled ranges of a window's tree, at the document's positions. */
function styledRanges(tree: Tree, start: number, highlighter: Highlighter): Styled[] {
	const out: Styled[] = [];
	highlightTree(tree, highlighter, (f, t, classes) => out.push({ from: start + f, to: start + t, classes }));
	return out;
}

/**
 * Where a parse after edits may colour differently from the last one: from the start of the
 * top-level node before the one holding the first edit (the parser may read an edit's tokens
 * ahead when it settles what came before) to the window's end. At the top of the window, or inside
 * one node that spans all of it, that is the whole window.
 */
export function restyleFrom(tree: Tree, start: number, firstEdit: number): number {
	const node = tree.topNode.childBefore(Math.max(0, Math.min(tree.length, firstEdit - start)));
	return start + (node ? (node.prevSibling ?? node).from : 0);
}

/** The styled ranges of `tree` (parsed from `start`) from `from` to its end, at the document's positions. */
function styledFrom(tree: Tree, start: number, from: number, highlighter: Highlighter): Styled[] {
	const out: Styled[] = [];
	highlightTree(tree, highlighter, (f, t, classes) => out.push({ from: start + f, to: start + t, classes }), from - start, tree.length);
	return out;
}

/**
 * The styled ranges of `doc` between `from` and `to`, widened to whole lines and by the margin:
 * a parse of that text alone, its positions moved to the document's.
 */
export function highlightWindow(doc: Text, from: number, to: number, parser: Language['parser'], highlighter: Highlighter): Styled[] {
	const { tree, start } = new WindowParser(parser).parse(doc, from, to);
	return styledRanges(tree, start, highlighter);
}

/** Where the first of `changes` lands in the document after them. */
function firstChange(changes: ChangeSet): number {
	let first = Infinity;
	changes.iterChangedRanges((_fromA, _toA, fromB) => (first = Math.min(first, fromB)));
	return first;
}

/**
 * `marks` (the colours of the window, moved through the edits since its tree's last parse) with
 * everything from where the edits may have changed them to the window's end made again from `tree`.
 */
export function restyled(
	marks: DecorationSet,
	tree: Tree,
	start: number,
	firstEdit: number,
	highlighter: Highlighter,
	mark: (classes: string) => Decoration
): DecorationSet {
	const from = restyleFrom(tree, start, firstEdit);
	// A mark running across the cut keeps its part before it.
	const kept: Range<Decoration>[] = [];
	marks.between(from, start + tree.length, (f, t, value) => {
		if (f < from && t > from) kept.push(value.range(f, from));
	});
	const add = styledFrom(tree, start, from, highlighter).map((s) => mark(s.classes).range(s.from, s.to));
	return marks.update({
		filter: (_f, t) => t <= from,
		filterFrom: from,
		filterTo: start + tree.length,
		add: [...kept, ...add],
		sort: true
	});
}

/**
 * Runs `redraw`, an update that may draw the lines around the cursor anew, with the page's caret
 * parked at the start of the first drawn line. Where the caret stands in the nodes an update
 * replaces (the typed word, plain until its colour comes), the engine paints most of the window
 * again after it, a long frame on a large window; standing anywhere else it paints the changed
 * lines only. The view puts the caret back where its state has it within the same update, so no frame
 * ever shows it parked; should the update draw nothing there, it goes back to where it was.
 */
export function withCaretParked(view: EditorView, redraw: () => void): void {
	const selection = view.hasFocus ? ((view.root as Document).getSelection?.() ?? document.getSelection()) : null;
	const first = view.contentDOM.querySelector('.cm-line');
	const at = selection?.isCollapsed ? selection.anchorNode : null;
	// A composition in progress owns the caret's node: moving the caret would end it.
	if (view.composing || !selection || !at || !first || first.contains(at) || !view.contentDOM.contains(at)) {
		redraw();
		return;
	}
	const offset = selection.anchorOffset;
	selection.collapse(first, 0);
	try {
		redraw();
	} finally {
		if (selection.anchorNode === first && selection.anchorOffset === 0) {
			if (at.isConnected) selection.collapse(at, offset);
			else view.dispatch({ selection: view.state.selection });
		}
	}
}

/** Asks a view's window colours to parse the edits they only moved so far. */
const recolour = StateEffect.define<null>();

/** While keys come this close together the window waits to be parsed again ... */
const PAUSE_MS = 100;
/** ... but never longer than this after the first edit it has not parsed. */
const LONGEST_WAIT_MS = 500;

/**
 * The colours of the lines in view. A typed key's frame shows the last colours moved through the
 * edit, and the window is parsed again once the keys pause (or half a second into a run of
 * them): the parse and the marks of the whole window stay off the path from a key to its painted
 * character, and a run of keys costs one parse instead of one a key. That parse (with its update,
 * long on a large file) runs just after a frame is painted, where the longest wait for the next
 * key lies ahead of it: run when its timer came due, it could fall between a key and that key's
 * frame, and the frame waited for it. Lines coming into view past the parsed window are parsed at
 * once, so they arrive coloured.
 */
export function windowHighlight(parser: Language['parser'], highlighter: Highlighter): Extension {
	const marks = new Map<string, Decoration>();
	const mark = (classes: string) => {
		let m = marks.get(classes);
		if (!m) marks.set(classes, (m = Decoration.mark({ class: classes })));
		return m;
	};
	return ViewPlugin.fromClass(
		class {
			decorations: DecorationSet;
			#parser = new WindowParser(parser);
			// The edits since the last parse, since when they wait, and the parse asked for.
			#unparsed: ChangeSet | null = null;
			#since = 0;
			#timer: ReturnType<typeof setTimeout> | null = null;
			#cancelAfterPaint: (() => void) | null = null;
			// What the last parse covered, moved through the edits since.
			#parsed = { start: 0, end: 0 };
			constructor(view: EditorView) {
				this.decorations = this.#build(view);
			}
			update(update: ViewUpdate) {
				if (update.docChanged) {
					if (!this.#unparsed) this.#since = performance.now();
					this.#unparsed = this.#unparsed ? this.#unparsed.compose(update.changes) : update.changes;
					this.#parsed = { start: update.changes.mapPos(this.#parsed.start, -1), end: update.changes.mapPos(this.#parsed.end, 1) };
					// Moved with the text, so a parse that follows makes again only what the edits may change.
					this.decorations = this.decorations.map(update.changes);
				}
				const asked = update.transactions.some((tr) => tr.effects.some((e) => e.is(recolour)));
				const { from, to } = update.view.viewport;
				// Lines that came into view past the parsed window are parsed at once.
				const uncovered = from < this.#parsed.start || to > this.#parsed.end;
				if (asked || (uncovered && (update.docChanged || update.viewportChanged))) {
					this.decorations = this.#build(update.view);
				} else if (update.docChanged) {
					this.#schedule(update.view);
				}
			}
			destroy() {
				this.#stop();
			}
			#schedule(view: EditorView) {
				this.#stop();
				const wait = Math.max(0, Math.min(PAUSE_MS, LONGEST_WAIT_MS - (performance.now() - this.#since)));
				this.#timer = setTimeout(() => {
					this.#timer = null;
					this.#cancelAfterPaint = afterPaint(() => {
						this.#cancelAfterPaint = null;
						withCaretParked(view, () => view.dispatch({ effects: recolour.of(null) }));
					});
				}, wait);
			}
			#stop() {
				if (this.#timer !== null) clearTimeout(this.#timer);
				this.#timer = null;
				this.#cancelAfterPaint?.();
				this.#cancelAfterPaint = null;
			}
			#build(view: EditorView): DecorationSet {
				this.#stop();
				const { from, to } = view.viewport;
				const edits = this.#unparsed;
				const { tree, start } = this.#parser.parse(view.state.doc, from, to, edits ?? undefined);
				this.#unparsed = null;
				const same = start === this.#parsed.start && start + tree.length === this.#parsed.end;
				this.#parsed = { start, end: start + tree.length };
				// Edits inside a window that stayed: the colours before them hold, the rest is made again
				// (the whole window's marks built anew cost about as much as its parse).
				if (edits && same) return restyled(this.decorations, tree, start, firstChange(edits), highlighter, mark);
				const builder = new RangeSetBuilder<Decoration>();
				for (const s of styledRanges(tree, start, highlighter)) builder.add(s.from, s.to, mark(s.classes));
				return builder.finish();
			}
		},
		{ decorations: (v) => v.decorations }
	);
}
