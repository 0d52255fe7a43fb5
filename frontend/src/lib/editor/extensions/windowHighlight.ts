// Syntax colours for very large documents, drawn from a parse of the lines in view only. The
// full grammar re-parses the whole document after every edit (tens of milliseconds a key at
// 100,000 lines) and parses it from the top before the end can be coloured; a window of a few
// hundred lines costs a millisecond or two wherever it stands. The price: a construct that
// opens above the window (a long block comment, a template string) is not seen, and folding
// and syntax-aware indentation are off for such a document.
import type { Text } from '@codemirror/state';
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';
import type { Language } from '@codemirror/language';
import { highlightTree, type Highlighter } from '@lezer/highlight';

/** From this many characters on a document is coloured by its window. */
export const LARGE_DOCUMENT = 1 << 20;
/** Lines parsed above and below the range in view, so short scrolls stay coloured. */
const MARGIN_LINES = 40;

export interface Styled {
	from: number;
	to: number;
	classes: string;
}

/**
 * The styled ranges of `doc` between `from` and `to`, widened to whole lines and by the margin:
 * a parse of that text alone, its positions moved to the document's.
 */
export function highlightWindow(doc: Text, from: number, to: number, parser: Language['parser'], highlighter: Highlighter): Styled[] {
	const first = doc.line(Math.max(1, doc.lineAt(from).number - MARGIN_LINES));
	const last = doc.line(Math.min(doc.lines, doc.lineAt(to).number + MARGIN_LINES));
	const start = first.from;
	const tree = parser.parse(doc.sliceString(start, last.to));
	const out: Styled[] = [];
	highlightTree(tree, highlighter, (f, t, classes) => out.push({ from: start + f, to: start + t, classes }));
	return out;
}

export function windowHighlight(parser: Language['parser'], highlighter: Highlighter): Extension {
	const marks = new Map<string, Decoration>();
	const mark = (classes: string) => {
		let m = marks.get(classes);
		if (!m) marks.set(classes, (m = Decoration.mark({ class: classes })));
		return m;
	};
	const build = (view: EditorView): DecorationSet => {
		const { from, to } = view.viewport;
		const builder = new RangeSetBuilder<Decoration>();
		for (const s of highlightWindow(view.state.doc, from, to, parser, highlighter)) builder.add(s.from, s.to, mark(s.classes));
		return builder.finish();
	};
	return ViewPlugin.fromClass(
		class {
			decorations: DecorationSet;
			constructor(view: EditorView) {
				this.decorations = build(view);
			}
			update(update: ViewUpdate) {
				if (update.docChanged || update.viewportChanged) this.decorations = build(update.view);
			}
		},
		{ decorations: (v) => v.decorations }
	);
}
