// The page's caret kept inside the text the cursor stands in. CodeMirror draws the parts of an
// overlong line that are out of view as wide blank placeholders, and draws the line again when
// the cursor moves far along it (Ctrl+Home at the end of a minified file); the text node that held
// the page's caret is then replaced, and the caret falls back to a place between the line
// element's children (the line, child 0). The view counts that place as the same as its own and
// leaves it, but WebKitGTK, typing at such a place in a line beside a placeholder this wide, puts
// the text at the far end of the drawn text, just before the placeholder, thousands of characters
// from the cursor; the view then takes the text from where it landed. Put back into the text node,
// the caret is where the cursor is, and so is what is typed. The library's view does the same
// with none of the editor's other extensions.
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

interface Place {
	node: Node;
	offset: number;
}

/**
 * The text node and offset that stand for `pos` when the page's caret end `at` is a place
 * between an element's children inside the content that means that same position; null when
 * it is in a text node already, means another position (a move the view has not read yet), or
 * no text node stands for `pos` (an empty line, beside a widget).
 */
function intoText(view: EditorView, at: Place, pos: number, side: 1 | -1): Place | null {
	if (at.node.nodeType !== Node.ELEMENT_NODE || !view.contentDOM.contains(at.node)) return null;
	if (view.posAtDOM(at.node, at.offset) !== pos) return null;
	const text = view.domAtPos(pos, side);
	return text.node.nodeType === Node.TEXT_NODE ? text : null;
}

/** After every update of the view, its page caret put back into the text where it slipped out. */
export function caretInText(): Extension {
	return EditorView.updateListener.of((update) => {
		const view = update.view;
		// A composition in progress owns the caret's node: moving the caret would end it.
		if (!view.hasFocus || view.composing) return;
		const selection = (view.root as Document).getSelection?.() ?? document.getSelection();
		const { main } = view.state.selection;
		// A caret and a range the other way round: a change of the person's the view has not read yet.
		if (!selection?.anchorNode || !selection.focusNode || selection.isCollapsed !== main.empty) return;
		const anchorAt = { node: selection.anchorNode, offset: selection.anchorOffset };
		const headAt = { node: selection.focusNode, offset: selection.focusOffset };
		const anchor = intoText(view, anchorAt, main.anchor, (main.empty ? main.assoc < 0 : main.anchor > main.from) ? -1 : 1);
		const head = main.empty ? anchor : intoText(view, headAt, main.head, main.head > main.from ? -1 : 1);
		if (!anchor && !head) return;
		const a = anchor ?? anchorAt;
		const h = head ?? headAt;
		selection.setBaseAndExtent(a.node, a.offset, h.node, h.offset);
	});
}
