// The editor itself, in the chunk that brings CodeMirror and its languages: it builds a tab's
// document into an editor state (`EditorDoc`, made with `EditorSetup`'s extensions) and shows one
// document at a time in the mounted pane. The documents are the tabs' (`TabDocuments`); this only
// makes and shows them. Each keeps its own view once shown: a tab switch puts the document's view
// back into the pane as it was (lines drawn, plugins running, scroll offset), where swapping a
// state into one view rebuilt all of that on every switch. Only the shown view is in the page.
import type { EditorView } from '@codemirror/view';
import { EditorDoc } from './editorDoc';
import { EditorSetup } from './editorSetup';
import type { LaterDoc } from './laterDoc';
import { ViewHost, focusAtSelection } from './viewHost';

export class DocumentEditor {
	#host = new ViewHost();
	#setup: EditorSetup;
	#shown: EditorDoc | null = null;

	/** `changed`: the person edited the shown document. `wrap`: lines wrap from the start. */
	constructor(changed: () => void, wrap: boolean) {
		this.#setup = new EditorSetup((view) => {
			// Only the shown document's edits are the user's; a draft put into another is not.
			if (this.#shown?.view === view) changed();
		});
		if (wrap) this.#setup.toggleWrap();
	}

	/** The shown document's view. */
	get view(): EditorView | null {
		return this.#shown?.view ?? null;
	}

	/** The document `later` stands for, as an editor state (with its draft put in as an edit). */
	build(later: LaterDoc): EditorDoc {
		return new EditorDoc(this.#setup, (doc) => doc === this.#shown, later);
	}

	/** The pane mounted: the shown document gets its view inside `parent`; `detach` destroys `docs`' views. */
	attach(parent: HTMLElement): void {
		this.#host.attach(parent);
		if (this.#shown) this.#host.mount(this.#shown);
	}

	detach(docs: Iterable<EditorDoc>): void {
		for (const doc of docs) {
			if (!doc.view) continue;
			this.#host.remember(doc);
			doc.view.destroy();
			doc.view = null;
		}
		this.#host.detach();
	}

	/** `doc` is the one in the pane (the one before goes out, keeping its view). */
	show(doc: EditorDoc): void {
		if (this.#shown !== doc) this.hide();
		this.#shown = doc;
		this.#host.mount(doc);
	}

	/** No document is shown. */
	hide(): void {
		if (this.#shown) this.#host.hide(this.#shown);
		this.#shown = null;
	}

	/** The document's tab closed: its view goes. */
	close(doc: EditorDoc): void {
		if (doc.view) {
			this.#host.drop(doc.view);
			doc.view.destroy();
			doc.view = null;
		}
		if (this.#shown === doc) this.#shown = null;
	}

	/** Turns line wrapping over in `docs` and every document built from now on; answers whether lines wrap. */
	toggleWrap(docs: Iterable<EditorDoc>): boolean {
		const effect = this.#setup.toggleWrap();
		for (const doc of docs) doc.reconfigure(effect);
		return this.#setup.wrap;
	}

	focus(): void {
		const view = this.view;
		if (view) focusAtSelection(view);
	}
}
