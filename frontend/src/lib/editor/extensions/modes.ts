// The two ways a document is shown: code (gutters, active line) and note (wrapped prose with its
// first line as a title, no gutters).
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import {
	Decoration,
	EditorView,
	ViewPlugin,
	highlightActiveLine,
	highlightActiveLineGutter,
	lineNumbers,
	type DecorationSet,
	type ViewUpdate
} from '@codemirror/view';
import { foldGutter } from './foldGutter';

export function codeMode(): Extension {
	return [lineNumbers(), highlightActiveLineGutter(), foldGutter(), highlightActiveLine()];
}

const titleLine = Decoration.line({ class: 'cm-note-title' });

function titleOf(view: EditorView): DecorationSet {
	const builder = new RangeSetBuilder<Decoration>();
	const first = view.state.doc.line(1);
	if (first.length > 0) builder.add(first.from, first.from, titleLine);
	return builder.finish();
}

/** Marks a non-empty first line as the note's title. */
function noteTitle(): Extension {
	return ViewPlugin.fromClass(
		class {
			decorations: DecorationSet;
			constructor(view: EditorView) {
				this.decorations = titleOf(view);
			}
			update(update: ViewUpdate) {
				if (update.docChanged) this.decorations = titleOf(update.view);
			}
		},
		{ decorations: (v) => v.decorations }
	);
}

// Made once, as the editor's theme is: a theme is a style sheet the page keeps for good.
let noteTheme: Extension | null = null;

export function noteMode(): Extension {
	noteTheme ??= EditorView.theme({
		'.cm-content': { padding: '14px 4px 14px 8px' },
		'.cm-scroller': { fontSize: 'var(--note-font-size, 13.5px)', lineHeight: '1.55' },
		'.cm-note-title': { fontSize: '1.35em', fontWeight: '650' }
	});
	return [EditorView.lineWrapping, noteTitle(), noteTheme];
}
