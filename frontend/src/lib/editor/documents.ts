// The editor's documents: one CodeMirror state per open tab in a Map, shown one at a time in
// the pane's single view and swapped with `setState`, so a tab keeps its text, selection, undo
// history, scroll offset and language. The states live here, outside the component, so tabs
// can open before the view exists and survive it.
import { autocompletion, closeBrackets } from '@codemirror/autocomplete';
import { history } from '@codemirror/commands';
import { bracketMatching, indentOnInput, indentUnit, type LanguageSupport } from '@codemirror/language';
import { highlightSelectionMatches } from '@codemirror/search';
import { Compartment, EditorSelection, EditorState, Transaction, type Extension, type StateEffect } from '@codemirror/state';
import { EditorView, drawSelection, dropCursor, highlightSpecialChars } from '@codemirror/view';
import { reportError } from '../log/log';
import { crlfAfterReplace, fromDisk, minimalChange, toDisk } from './documentText';
import { changeListener } from './extensions/changeListener';
import { editorKeys } from './extensions/editorKeys';
import { editorTheme } from './extensions/editorTheme';
import { codeMode, noteMode } from './extensions/modes';
import { syntaxColours } from './extensions/syntaxColours';
import { detectIndentUnit } from './indentation';
import { languageFor } from './languages';

interface DocEntry {
	state: EditorState;
	scrollTop: number;
	crlf: boolean;
	langName: string | null;
	note: boolean;
}

export class Documents {
	#view: EditorView | null = null;
	#docs = new Map<string, DocEntry>();
	#shown: string | null = null;
	#wrap = false;
	#mode = new Compartment();
	#language = new Compartment();
	#indent = new Compartment();
	#wrapping = new Compartment();
	#changed: (id: string) => void;
	// The offset the shown document is to be scrolled to in the next frame: until then the view
	// still stands where the document before it was.
	#pendingTop: number | null = null;

	constructor(changed: (id: string) => void) {
		this.#changed = changed;
	}

	get shown(): string | null {
		return this.#shown;
	}

	get view(): EditorView | null {
		return this.#view;
	}

	has(id: string): boolean {
		return this.#docs.has(id);
	}

	/** Creates the one view inside `parent`, showing the current document; `detach` destroys it. */
	attach(parent: HTMLElement): EditorView {
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		this.#view = new EditorView({ parent, state: entry?.state ?? this.#fresh('', false, '  ') });
		if (entry) this.#restoreScroll(entry.scrollTop);
		return this.#view;
	}

	detach(): void {
		this.#remember();
		this.#pendingTop = null;
		this.#view?.destroy();
		this.#view = null;
	}

	openDoc(id: string, text: string, path: string | null, note = false): void {
		this.#remember();
		const disk = fromDisk(text);
		const state = this.#fresh(disk.text, note, detectIndentUnit(disk.text));
		this.#docs.set(id, { state, scrollTop: 0, crlf: disk.crlf, langName: null, note });
		this.#show(id, state);
		// The one view keeps the scroll offset of the document shown before: a new one starts at its top.
		this.#restoreScroll(0);
		if (path !== null) this.#loadLanguage(id, path);
		this.focus();
	}

	activateDoc(id: string): void {
		if (this.#shown === id) return;
		this.#remember();
		const entry = this.#docs.get(id);
		if (!entry) return;
		this.#show(id, entry.state);
		this.#restoreScroll(entry.scrollTop);
		this.focus();
	}

	closeDoc(id: string): void {
		this.#docs.delete(id);
		if (this.#shown === id) this.#shown = null;
	}

	renameDoc(oldId: string, newId: string): void {
		if (this.#shown === oldId) this.#remember();
		const entry = this.#docs.get(oldId);
		if (!entry) return;
		this.#docs.delete(oldId);
		this.#docs.set(newId, entry);
		if (this.#shown === oldId) this.#shown = newId;
		this.#loadLanguage(newId, newId);
	}

	clear(): void {
		this.#remember();
		this.#shown = null;
		this.#view?.setState(this.#fresh('', false, '  '));
	}

	/** Replaces the text by an ordinary, undoable edit (a restored draft). */
	setDraft(id: string, text: string): void {
		this.#applyText(id, fromDisk(text).text, false);
	}

	/** Whether the document holds anything but white space: read up to its first such character. */
	hasText(id: string): boolean {
		const entry = this.#docs.get(id);
		if (!entry) return false;
		for (const chunk of this.#stateOf(id, entry).doc.iter()) if (/\S/.test(chunk)) return true;
		return false;
	}

	getText(id: string): string {
		const entry = this.#docs.get(id);
		if (!entry) return '';
		return toDisk(this.#stateOf(id, entry).doc.toString(), entry.crlf);
	}

	/** Takes the file's text from disk: outside the undo history, not an edit of the user's. */
	replaceDoc(id: string, text: string): void {
		const entry = this.#docs.get(id);
		if (!entry) return;
		entry.crlf = crlfAfterReplace(text, entry.crlf);
		this.#applyText(id, fromDisk(text).text, true);
	}

	setLanguage(path: string): void {
		if (this.#shown !== null) this.#loadLanguage(this.#shown, path);
	}

	toggleWrap(): boolean {
		this.#wrap = !this.#wrap;
		const effect = this.#wrapping.reconfigure(this.#wrapExtension());
		for (const [id, entry] of this.#docs) this.#reconfigure(id, entry, effect);
		if (this.#shown === null) this.#view?.dispatch({ effects: effect });
		return this.#wrap;
	}

	focus(): void {
		this.#view?.focus();
	}

	goToLine(line: number): void {
		const view = this.#view;
		if (!view) return;
		const doc = view.state.doc;
		const at = doc.line(Math.min(Math.max(1, Math.floor(line) || 1), doc.lines)).from;
		view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: 'center' }) });
		view.focus();
	}

	#fresh(text: string, note: boolean, unit: string): EditorState {
		return EditorState.create({ doc: text, extensions: this.#extensions(note, unit) });
	}

	#extensions(note: boolean, unit: string): Extension {
		return [
			this.#mode.of(note ? noteMode() : codeMode()),
			highlightSpecialChars(),
			history(),
			drawSelection(),
			dropCursor(),
			EditorState.allowMultipleSelections.of(true),
			indentOnInput(),
			bracketMatching(),
			closeBrackets(),
			autocompletion(),
			highlightSelectionMatches(),
			editorKeys(),
			editorTheme(),
			syntaxColours(),
			this.#language.of([]),
			this.#indent.of(indentUnit.of(unit)),
			this.#wrapping.of(this.#wrapExtension()),
			changeListener(() => {
				if (this.#shown !== null) this.#changed(this.#shown);
			})
		];
	}

	#wrapExtension(): Extension {
		return this.#wrap ? EditorView.lineWrapping : [];
	}

	#stateOf(id: string, entry: DocEntry): EditorState {
		return id === this.#shown && this.#view ? this.#view.state : entry.state;
	}

	/** Writes the shown document's state and scroll offset to its entry. */
	#remember(): void {
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		if (!entry || !this.#view) return;
		entry.state = this.#view.state;
		entry.scrollTop = this.#pendingTop ?? this.#view.scrollDOM.scrollTop;
	}

	#show(id: string, state: EditorState): void {
		this.#shown = id;
		this.#view?.setState(state);
	}

	#restoreScroll(top: number): void {
		const view = this.#view;
		if (!view) return;
		this.#pendingTop = top;
		requestAnimationFrame(() => {
			if (this.#view !== view || this.#pendingTop !== top) return;
			this.#pendingTop = null;
			view.scrollDOM.scrollTop = top;
		});
	}

	#applyText(id: string, text: string, remote: boolean): void {
		const entry = this.#docs.get(id);
		if (!entry) return;
		const current = this.#stateOf(id, entry);
		const change = minimalChange(current.doc.toString(), text);
		if (!change) return;
		const annotations = remote ? [Transaction.remote.of(true), Transaction.addToHistory.of(false)] : [];
		if (id === this.#shown && this.#view) {
			const view = this.#view;
			const top = view.scrollDOM.scrollTop;
			view.dispatch({ changes: change, annotations });
			if (remote) view.scrollDOM.scrollTop = top;
		} else {
			entry.state = entry.state.update({ changes: change, annotations }).state;
		}
	}

	#reconfigure(id: string, entry: DocEntry, effect: StateEffect<unknown>): void {
		if (id === this.#shown && this.#view) this.#view.dispatch({ effects: effect });
		else entry.state = entry.state.update({ effects: effect }).state;
	}

	#loadLanguage(id: string, path: string): void {
		const found = languageFor(path);
		if (!found) return;
		found.load().then(
			(support: LanguageSupport) => {
				const entry = this.#docs.get(id);
				if (!entry) return;
				this.#reconfigure(id, entry, this.#language.reconfigure(support));
				entry.langName = found.name;
			},
			(e) => reportError('editor language', e)
		);
	}
}
