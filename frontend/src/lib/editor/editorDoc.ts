// A tab's document once built: its editor state and, from the first time it is shown in the
// mounted pane, its own view, so the tab keeps its text, selection, undo history, scroll offset
// and language. `DocumentEditor` builds it from the document's waiting form (`LaterDoc`), and it
// answers what that answered: its text with the file's line ends, its version, its stretches.
import { indentUnit, type LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { EditorState, Transaction, type StateEffect, type Text } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { reportError } from '../log/log';
import { PART_LENGTH, eachPart } from './documentParts';
import { crlfAfterReplace, fromDisk, minimalChange, toDisk, type Stretch } from './documentText';
import { languageOf, lineDigits, type EditorSetup } from './editorSetup';
import { LARGE_DOCUMENT } from './extensions/windowHighlight';
import { detectIndentUnit } from './indentation';
import { languageFor } from './languages';
import type { HeadMark, LaterDoc } from './laterDoc';
import { openStep } from './openSteps';
import type { ViewSlot } from './viewHost';

export class EditorDoc implements ViewSlot {
	state: EditorState;
	view: EditorView | null = null;
	scrollTop = 0;
	/** A built document's text is known: a draft left in the store is fetched before building. */
	readonly stored = false;
	#setup: EditorSetup;
	#shown: (doc: EditorDoc) => boolean;
	#crlf: boolean;
	/** The last text handed out and the document it was made from: asking again is free until an edit. */
	#text?: { doc: Text; value: string };
	/** What `version` answers while the document and its line ends stay as they are. */
	#version?: { doc: Text; crlf: boolean };
	/** Set while the document holds only the file's first part: it cannot be edited or saved then. */
	#head?: HeadMark;
	/** Meanwhile the whole file's length, which decides how it is coloured. */
	#wholeLength?: number;
	/** Its grammar, once loaded. */
	#support?: LanguageSupport;

	/**
	 * The document `later` stands for, its draft put in as an ordinary, undoable edit. `shown`
	 * tells whether a document is the one in the pane.
	 */
	constructor(setup: EditorSetup, shown: (doc: EditorDoc) => boolean, later: LaterDoc) {
		this.#setup = setup;
		this.#shown = shown;
		const disk = fromDisk(later.file);
		const unit = detectIndentUnit(disk.text);
		openStep('text');
		const length = later.wholeLength;
		const found = later.path === null ? null : languageFor(later.path);
		// A grammar loaded before goes into the first state: set later, it re-renders the new view.
		const ready = found?.support ?? null;
		const language = ready ? languageOf(ready, Math.max(disk.text.length, length ?? 0)) : [];
		this.state = setup.state(disk.text, later.note, unit, language, length === undefined ? null : lineDigits(disk.text, length));
		openStep('state');
		this.#crlf = disk.crlf;
		this.#head = later.head;
		this.#wholeLength = length;
		this.#support = ready ?? undefined;
		if (found && !ready) this.#loadLanguage(found);
		if (later.draft !== null) this.setDraft(later.draft);
	}

	/** Its editor state as it stands (its view's, when it has one). */
	get editorState(): EditorState {
		return this.view?.state ?? this.state;
	}

	/** Set while it holds only a file's first part: the mark that showing it answered. */
	get head(): HeadMark | undefined {
		return this.#head;
	}

	/** Its text with the file's line ends. */
	text(): string {
		const doc = this.editorState.doc;
		// The session asks for every edited tab's text on each save; an unchanged one is not copied again.
		if (this.#text?.doc !== doc) this.#text = { doc, value: toDisk(doc.toString(), this.#crlf) };
		return this.#text.value;
	}

	/** What a save writes: its text; null while it holds only a file's first part, never written over the whole. */
	toWrite(): string | null {
		return this.#head ? null : this.text();
	}

	/** Whether it holds anything but white space: read up to its first such character. */
	hasText(): boolean {
		for (const chunk of this.editorState.doc.iter()) if (/\S/.test(chunk)) return true;
		return false;
	}

	/**
	 * Its text as it stands, as an object that stays the same until the text or its line ends
	 * change: a session save tells a draft it stored already without reading it.
	 */
	version(): { doc: Text; crlf: boolean } {
		const doc = this.editorState.doc;
		if (this.#version?.doc !== doc || this.#version.crlf !== this.#crlf) this.#version = { doc, crlf: this.#crlf };
		return this.#version;
	}

	/**
	 * `text()`, handed to `each` a stretch at a time with `pause()` between, so a large document
	 * is never copied whole; answers the `version` read. The document held at the start is the one
	 * read (a `Text` never changes): typing meanwhile makes a later version, never a torn copy.
	 * It is read by the parts of its text's tree, each stretch keyed by its part: an edit makes new
	 * parts only along its way down the tree and the next version shares all the others, so a
	 * reader that keeps what it made of each key (the session's save encodes every dirty tab's
	 * text) makes again only the few parts an edit touched, not megabytes a key.
	 */
	async readStretches(pause: () => Promise<void> | null, each: (stretch: Stretch) => void, stretch?: number): Promise<object> {
		const version = this.version();
		await eachPart(version.doc, version.crlf, stretch ?? PART_LENGTH, pause, each);
		return version;
	}

	/** Replaces the text by an ordinary, undoable edit (a restored draft). */
	setDraft(text: string): void {
		this.#apply(fromDisk(text).text, false);
	}

	/**
	 * Takes the file's text from disk: outside the undo history, not an edit of the user's. A
	 * document of a file's first part takes it as its whole text: in the same view, scroll and
	 * selection kept, editable from now on.
	 */
	replace(text: string): void {
		if (this.#head) return this.#whole(text, this.#head);
		this.#crlf = crlfAfterReplace(text, this.#crlf);
		this.#text = undefined;
		this.#apply(fromDisk(text).text, true);
	}

	/** The tab moved: its language is the new name's. */
	renamed(path: string): void {
		const found = languageFor(path);
		if (found) this.#loadLanguage(found);
	}

	reconfigure(effect: StateEffect<unknown>): void {
		if (this.view) this.view.dispatch({ effects: effect });
		else this.state = this.state.update({ effects: effect }).state;
	}

	/** Puts a file's whole text into a document that showed its first part. */
	#whole(text: string, head: HeadMark): void {
		const disk = fromDisk(text);
		const coloured = this.#colouredLength();
		this.#head = undefined;
		this.#wholeLength = undefined;
		this.#crlf = disk.crlf;
		this.#text = undefined;
		const current = this.editorState;
		const effects: StateEffect<unknown>[] = [this.#setup.editable()];
		// Coloured for a length on the other side of the line than the whole's (a file that changed).
		if (this.#support && coloured >= LARGE_DOCUMENT !== disk.text.length >= LARGE_DOCUMENT)
			effects.push(this.#setup.language(languageOf(this.#support, disk.text.length)));
		const unit = detectIndentUnit(disk.text);
		if (current.facet(indentUnit) !== unit) effects.push(this.#setup.indent(unit));
		const change = minimalChange(current.doc.toString(), disk.text);
		const update = { changes: change ?? [], effects, annotations: [Transaction.remote.of(true), Transaction.addToHistory.of(false)] };
		if (!this.view) {
			this.state = this.state.update(update).state;
			return;
		}
		const view = this.view;
		const top = view.scrollDOM.scrollTop;
		// The head could not take the focus (it was not editable); the whole takes it as an open
		// would, unless the person has put it somewhere else meanwhile.
		const takeFocus = this.#shown(this) && head.handOver.due;
		view.dispatch(update);
		view.scrollDOM.scrollTop = top;
		if (takeFocus) view.focus();
	}

	#apply(text: string, remote: boolean): void {
		const change = minimalChange(this.editorState.doc.toString(), text);
		if (!change) return;
		const annotations = remote ? [Transaction.remote.of(true), Transaction.addToHistory.of(false)] : [];
		if (this.view) {
			const view = this.view;
			const top = view.scrollDOM.scrollTop;
			view.dispatch({ changes: change, annotations });
			if (remote) view.scrollDOM.scrollTop = top;
		} else {
			this.state = this.state.update({ changes: change, annotations }).state;
		}
	}

	/** The length it is coloured for: the whole file's while only its first part is in. */
	#colouredLength(): number {
		return Math.max(this.editorState.doc.length, this.#wholeLength ?? 0);
	}

	#loadLanguage(found: LanguageDescription): void {
		found.load().then(
			(support: LanguageSupport) => {
				this.reconfigure(this.#setup.language(languageOf(support, this.#colouredLength())));
				this.#support = support;
			},
			(e) => reportError('editor language', e)
		);
	}
}
