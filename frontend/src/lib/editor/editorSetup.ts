// The extensions every document is made with, per mode (code or note), and the compartments that
// change parts of them later: editable once a file's whole text is in, the language once its
// grammar has loaded (coloured by the lines in view when the document is very large), the indent
// unit, and line wrapping for all documents at once.
import { autocompletion, closeBrackets } from '@codemirror/autocomplete';
import { history } from '@codemirror/commands';
import { bracketMatching, indentOnInput, indentUnit, type LanguageSupport } from '@codemirror/language';
import { highlightSelectionMatches } from '@codemirror/search';
import { Compartment, EditorState, type Extension, type StateEffect } from '@codemirror/state';
import { EditorView, drawSelection, dropCursor, highlightSpecialChars, tooltips } from '@codemirror/view';
import { caretInText } from './extensions/caretInText';
import { changeListener } from './extensions/changeListener';
import { editorKeys } from './extensions/editorKeys';
import { editorTheme } from './extensions/editorTheme';
import { findPanel } from './extensions/findPanel.svelte';
import { codeMode, noteMode } from './extensions/modes';
import { syntaxColours, syntaxStyle } from './extensions/syntaxColours';
import { LARGE_DOCUMENT, windowHighlight } from './extensions/windowHighlight';

/**
 * A file's first part: neither typed into nor changed by a command, with its line numbers as
 * wide as the whole file's will be, so nothing moves when the rest comes in.
 */
function headOnly(digits: number): Extension {
	return [
		EditorState.readOnly.of(true),
		EditorView.editable.of(false),
		EditorView.editorAttributes.of({ style: `--line-digits: ${digits}` })
	];
}

/** The digits of the last line number of a text of `length` characters that begins with `head`. */
export function lineDigits(head: string, length: number): number {
	let lines = 1;
	for (let at = head.indexOf('\n'); at !== -1; at = head.indexOf('\n', at + 1)) lines++;
	return String(Math.ceil((lines * length) / Math.max(1, head.length))).length;
}

/** A very large document is coloured by the lines in view instead of a parse of all of it. */
export function languageOf(support: LanguageSupport, length: number): Extension {
	return length >= LARGE_DOCUMENT ? windowHighlight(support.language.parser, syntaxStyle) : support;
}

export class EditorSetup {
	#mode = new Compartment();
	#language = new Compartment();
	#indent = new Compartment();
	#wrapping = new Compartment();
	#editable = new Compartment();
	#wrap = false;
	#edited: (view: EditorView) => void;

	/** `edited` hears every change of a document's text made in a view. */
	constructor(edited: (view: EditorView) => void) {
		this.#edited = edited;
	}

	get wrap(): boolean {
		return this.#wrap;
	}

	/** `headDigits`: for a file's first part, the digits of the whole file's last line number. */
	state(text: string, note: boolean, unit: string, language: Extension, headDigits: number | null): EditorState {
		return EditorState.create({ doc: text, extensions: this.#extensions(note, unit, language, headDigits) });
	}

	/** Makes a document of a file's first part editable (its whole text is in). */
	editable(): StateEffect<unknown> {
		return this.#editable.reconfigure([]);
	}

	language(language: Extension): StateEffect<unknown> {
		return this.#language.reconfigure(language);
	}

	indent(unit: string): StateEffect<unknown> {
		return this.#indent.reconfigure(indentUnit.of(unit));
	}

	/** Turns line wrapping over; answers the effect that does it in each document. */
	toggleWrap(): StateEffect<unknown> {
		this.#wrap = !this.#wrap;
		return this.#wrapping.reconfigure(this.#wrapExtension());
	}

	#extensions(note: boolean, unit: string, language: Extension, headDigits: number | null): Extension {
		return [
			this.#editable.of(headDigits === null ? [] : headOnly(headDigits)),
			this.#mode.of(note ? noteMode() : codeMode()),
			highlightSpecialChars(),
			history(),
			drawSelection(),
			caretInText(),
			dropCursor(),
			EditorState.allowMultipleSelections.of(true),
			indentOnInput(),
			bracketMatching(),
			closeBrackets(),
			autocompletion(),
			// The card around the editor clips what passes its edge, so the completion list and
			// other tooltips measure their room against the editor, not the window, and open
			// above the line when there is none below it.
			tooltips({ tooltipSpace: (view) => view.dom.getBoundingClientRect() }),
			highlightSelectionMatches(),
			editorKeys(),
			editorTheme(),
			findPanel(),
			syntaxColours(),
			this.#language.of(language),
			this.#indent.of(indentUnit.of(unit)),
			this.#wrapping.of(this.#wrapExtension()),
			changeListener(this.#edited)
		];
	}

	#wrapExtension(): Extension {
		return this.#wrap ? EditorView.lineWrapping : [];
	}
}
