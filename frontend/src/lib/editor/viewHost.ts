// The mounted pane's place for the shown document's view: a view goes in made from its state the
// first time and at its scroll offset, and comes out keeping both; the page's selection is handled
// so that neither taking a view out nor focusing it again costs a frame or moves its caret.
import type { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

/** What a document keeps of its view while the view is out of the page (or not made yet). */
export interface ViewSlot {
	/** The document's state while it has no view of its own. */
	state: EditorState;
	/** Its own view, made the first time it is shown in the mounted pane and kept until it closes. */
	view: EditorView | null;
	scrollTop: number;
}

/**
 * Takes a view's editor out of the page, letting go of the page's selection first when it lies
 * in the editor (the caret the editor keeps in its content while shown, focused or not): content
 * taken out with the selection inside it makes the engine's next frame markedly dearer, where a
 * selection let go of while its content is still in the page costs nothing. The view
 * keeps its own selection and puts it back in the page when it is focused again.
 */
function takeOut(view: EditorView): void {
	const selection = view.dom.ownerDocument.getSelection();
	if (selection && (view.dom.contains(selection.anchorNode) || view.dom.contains(selection.focusNode))) selection.removeAllRanges();
	view.dom.remove();
}

/**
 * Focuses a view with the page's selection at the view's own. The engine puts the caret at the
 * start of an editable element it focuses unless the selection is inside it already, and the
 * view then read that caret as the person's choice (a document scrolled away from its top, shown
 * again): the next key typed went to the document's first line.
 */
export function focusAtSelection(view: EditorView): void {
	const { main } = view.state.selection;
	const selection = view.dom.ownerDocument.getSelection();
	if (selection && !view.hasFocus) {
		const anchor = view.domAtPos(main.anchor);
		const head = view.domAtPos(main.head);
		selection.setBaseAndExtent(anchor.node, anchor.offset, head.node, head.offset);
	}
	view.focus();
}

export class ViewHost {
	#host: HTMLElement | null = null;
	// The offset a fresh view is to be scrolled to in the next frame, once its lines are measured.
	#pendingTop: { view: EditorView; top: number } | null = null;

	attach(parent: HTMLElement): void {
		this.#host = parent;
	}

	detach(): void {
		this.#pendingTop = null;
		this.#host = null;
	}

	/** Writes a view's state and scroll offset to its slot. */
	remember(slot: ViewSlot): void {
		const view = slot.view;
		if (!view) return;
		slot.state = view.state;
		slot.scrollTop = this.#pendingTop?.view === view ? this.#pendingTop.top : view.scrollDOM.scrollTop;
	}

	/** Takes the slot's view out of the page, its state and offset remembered. */
	hide(slot: ViewSlot): void {
		if (!slot.view) return;
		this.remember(slot);
		takeOut(slot.view);
	}

	/** Takes a view that is about to be destroyed out of the page. */
	drop(view: EditorView): void {
		takeOut(view);
	}

	/** Puts the slot's view into the pane, made from its state the first time, at its scroll offset. */
	mount(slot: ViewSlot): void {
		const host = this.#host;
		if (!host) return;
		const fresh = !slot.view;
		if (!slot.view) slot.view = new EditorView({ state: slot.state });
		const view = slot.view;
		if (view.dom.parentNode !== host) host.append(view.dom);
		// A fresh view stands at the top: asking it would lay it out before its first frame.
		if (slot.scrollTop === 0 && (fresh || view.scrollDOM.scrollTop === 0)) return;
		// A kept view has its lines' heights and takes the offset at once; a fresh one only
		// after its first measure, in the next frame.
		view.scrollDOM.scrollTop = slot.scrollTop;
		if (fresh || Math.abs(view.scrollDOM.scrollTop - slot.scrollTop) > 1) this.#restoreScroll(view, slot.scrollTop);
	}

	#restoreScroll(view: EditorView, top: number): void {
		const pending = { view, top };
		this.#pendingTop = pending;
		requestAnimationFrame(() => {
			if (this.#pendingTop !== pending) return;
			this.#pendingTop = null;
			view.scrollDOM.scrollTop = top;
		});
	}
}
