// The fold gutter: a mark beside each line that starts a foldable range or a fold. Folds come
// from the grammar's tree (or a fold service); a document with neither, such as a very large one
// coloured by its window, can fold nothing, so its gutter looks at no line at all instead of
// asking every line in view after every key. It looks and acts as the library's own.
import { codeFolding, foldEffect, foldService, foldState, foldable, language, syntaxTree, unfoldEffect } from '@codemirror/language';
import { RangeSet, RangeSetBuilder, type EditorState, type Extension } from '@codemirror/state';
import { EditorView, GutterMarker, ViewPlugin, gutter, type BlockInfo, type ViewUpdate } from '@codemirror/view';

class FoldMarker extends GutterMarker {
	constructor(readonly open: boolean) {
		super();
	}
	eq(other: FoldMarker): boolean {
		return this.open === other.open;
	}
	toDOM(view: EditorView): Node {
		const span = document.createElement('span');
		span.textContent = this.open ? '⌄' : '›';
		span.title = view.state.phrase(this.open ? 'Fold line' : 'Unfold line');
		return span;
	}
}

const canFold = new FoldMarker(true);
const canUnfold = new FoldMarker(false);

/** The first fold starting on the line, if any. */
function foldOn(state: EditorState, from: number, to: number): { from: number; to: number } | null {
	let found: { from: number; to: number } | null = null;
	state.field(foldState, false)?.between(from, to, (f, t) => {
		if (!found || found.from > f) found = { from: f, to: t };
	});
	return found;
}

/** Whether anything in `state` may be folded or is: a grammar, a fold service, or a fold made. */
export function mayFold(state: EditorState): boolean {
	return state.facet(language) !== null || state.facet(foldService).length > 0 || (state.field(foldState, false)?.size ?? 0) > 0;
}

function markersOf(view: EditorView): RangeSet<FoldMarker> {
	if (!mayFold(view.state)) return RangeSet.empty;
	const builder = new RangeSetBuilder<FoldMarker>();
	for (const line of view.viewportLineBlocks) {
		const mark = foldOn(view.state, line.from, line.to) ? canUnfold : foldable(view.state, line.from, line.to) ? canFold : null;
		if (mark) builder.add(line.from, line.from, mark);
	}
	return builder.finish();
}

const markers = ViewPlugin.fromClass(
	class {
		markers: RangeSet<FoldMarker>;
		constructor(view: EditorView) {
			this.markers = markersOf(view);
		}
		update(update: ViewUpdate) {
			const { startState: was, state } = update;
			if (
				update.docChanged ||
				update.viewportChanged ||
				was.facet(language) !== state.facet(language) ||
				was.field(foldState, false) !== state.field(foldState, false) ||
				syntaxTree(was) !== syntaxTree(state)
			)
				this.markers = markersOf(update.view);
		}
	}
);

function toggleAt(view: EditorView, line: BlockInfo): boolean {
	const folded = foldOn(view.state, line.from, line.to);
	if (folded) {
		view.dispatch({ effects: unfoldEffect.of(folded) });
		return true;
	}
	const range = foldable(view.state, line.from, line.to);
	if (range) {
		view.dispatch({ effects: foldEffect.of(range) });
		return true;
	}
	return false;
}

export function foldGutter(): Extension {
	return [
		markers,
		gutter({
			class: 'cm-foldGutter',
			// Its width is the editor theme's, the same whether any line shows a mark or none does.
			markers: (view) => view.plugin(markers)?.markers ?? RangeSet.empty,
			domEventHandlers: { click: toggleAt }
		}),
		codeFolding()
	];
}
