// The editor's documents: one CodeMirror document per open tab in a Map, shown one at a time in
// the pane, so a tab keeps its text, selection, undo history, scroll offset and language. The
// documents live here, outside the component, so tabs can open before the pane exists and
// survive it.
import { autocompletion, closeBrackets } from '@codemirror/autocomplete';
import { history } from '@codemirror/commands';
import { bracketMatching, indentOnInput, indentUnit, type LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { highlightSelectionMatches } from '@codemirror/search';
import { Compartment, EditorSelection, EditorState, Transaction, type Extension, type StateEffect, type Text } from '@codemirror/state';
import { EditorView, drawSelection, dropCursor, highlightSpecialChars, tooltips } from '@codemirror/view';
import { reportError } from '../log/log';
import { crlfAfterReplace, eachStretch, fromDisk, minimalChange, plainStretch, toDisk, type Stretch } from './documentText';
import { changeListener } from './extensions/changeListener';
import { editorKeys } from './extensions/editorKeys';
import { editorTheme } from './extensions/editorTheme';
import { codeMode, noteMode } from './extensions/modes';
import { syntaxColours, syntaxStyle } from './extensions/syntaxColours';
import { LARGE_DOCUMENT, windowHighlight } from './extensions/windowHighlight';
import { detectIndentUnit } from './indentation';
import { languageFor } from './languages';
import { openStep } from './openSteps';

interface DocEntry {
	/** The document's state while it has no view of its own. */
	state: EditorState;
	/** Its own view, made the first time it is shown in the mounted pane and kept until it closes. */
	view: EditorView | null;
	scrollTop: number;
	crlf: boolean;
	langName: string | null;
	note: boolean;
	/** The last text handed out and the document it was made from: asking again is free until an edit. */
	text?: { doc: Text; value: string };
	/** What `version` answers while the document and its line ends stay as they are. */
	version?: { doc: Text; crlf: boolean };
	/** Set while the document holds only the file's first part: it cannot be edited or saved then. */
	head?: HeadMark;
	/** Meanwhile the whole file's length, which decides how it is coloured. */
	wholeLength?: number;
	/** Its grammar, once loaded. */
	support?: LanguageSupport;
}

/** Names one showing of a file's first part, so that only its own whole text completes it. */
export type HeadMark = { readonly head: true };

/**
 * A restored tab that has not been shown: its file's text and its draft, made a document the
 * first time anything but its text is asked of it (forty drafts restored would otherwise build
 * forty editor states before the page is first drawn).
 */
export interface LaterDoc {
	text: string;
	path: string | null;
	note: boolean;
	draft: string | null;
	/** A draft left in the session's store: it is fetched before the document is made. */
	stored?: () => Promise<string>;
	/** `getText`'s answer, made once. */
	value?: string;
}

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
function lineDigits(head: string, length: number): number {
	let lines = 1;
	for (let at = head.indexOf('\n'); at !== -1; at = head.indexOf('\n', at + 1)) lines++;
	return String(Math.ceil((lines * length) / Math.max(1, head.length))).length;
}

/** A document's part longer than this is read by its children. */
const PART_LENGTH = 64 * 1024;

// The keys of parts read with "\r\n" line ends: a part itself is the key of its "\n" text.
const crlfKeys = new WeakMap<Text, object>();

function keyOf(part: Text, crlf: boolean): object {
	if (!crlf) return part;
	let key = crlfKeys.get(part);
	if (!key) crlfKeys.set(part, (key = {}));
	return key;
}

/** A part of a document as a stretch: its text made only when asked for, and once. */
function partStretch(part: Text, crlf: boolean): Stretch {
	let text: string | null = null;
	return {
		get text() {
			return (text ??= toDisk(part.toString(), crlf));
		},
		length: crlf ? part.length + part.lines - 1 : part.length,
		key: keyOf(part, crlf)
	};
}

/**
 * Hands `each` the text of `doc` (with `crlf`, its "\n" as "\r\n") as the parts of its tree of
 * at most `size` units, the line end between two parts a stretch of its own, with `pause()`
 * after each. Parts hold whole lines, so none ends inside a pair; a leaf of the tree (a few
 * dozen lines) longer than `size` is cut, and its stretches have no key.
 */
async function eachPart(doc: Text, crlf: boolean, size: number, pause: () => Promise<void> | null, each: (stretch: Stretch) => void): Promise<void> {
	const end = plainStretch(crlf ? '\r\n' : '\n');
	let first = true;
	const visit = async (part: Text): Promise<void> => {
		const children = part.length > size ? part.children : null;
		if (children) {
			for (const child of children) await visit(child);
			return;
		}
		if (!first) each(end);
		first = false;
		if (part.length <= size) each(partStretch(part, crlf));
		else await eachStretch(part.length, (from, to) => toDisk(part.sliceString(from, to), crlf), pause, each, size);
		await pause();
	};
	await visit(doc);
}

/**
 * Takes a view's editor out of the page, letting go of the page's selection first when it lies
 * in the editor (the caret the editor keeps in its content while shown, focused or not): content
 * taken out with the selection inside it makes the engine's next frame 20-35 ms dearer here,
 * where a selection let go of while its content is still in the page costs nothing. The view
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
function focusAtSelection(view: EditorView): void {
	const { main } = view.state.selection;
	const selection = view.dom.ownerDocument.getSelection();
	if (selection && !view.hasFocus) {
		const anchor = view.domAtPos(main.anchor);
		const head = view.domAtPos(main.head);
		selection.setBaseAndExtent(anchor.node, anchor.offset, head.node, head.offset);
	}
	view.focus();
}

/**
 * Each document keeps its own view once shown: a tab switch puts the document's view back into
 * the pane as it was (lines drawn, plugins running, scroll offset), where swapping a state into
 * one view rebuilt all of that on every switch. Only the shown view is in the page.
 */
export class Documents {
	#host: HTMLElement | null = null;
	#docs = new Map<string, DocEntry>();
	#later = new Map<string, LaterDoc>();
	#shown: string | null = null;
	#wrap = false;
	#mode = new Compartment();
	#language = new Compartment();
	#indent = new Compartment();
	#wrapping = new Compartment();
	#editable = new Compartment();
	#changed: (id: string) => void;
	// The offset a fresh view is to be scrolled to in the next frame, once its lines are measured.
	#pendingTop: { view: EditorView; top: number } | null = null;

	constructor(changed: (id: string) => void) {
		this.#changed = changed;
	}

	get shown(): string | null {
		return this.#shown;
	}

	/** The shown document's view. */
	get view(): EditorView | null {
		return this.#shown === null ? null : (this.#docs.get(this.#shown)?.view ?? null);
	}

	/** A document's editor state as it stands (its view's, when it has one). */
	state(id: string): EditorState | null {
		const entry = this.#docs.get(id);
		return entry ? this.#stateOf(entry) : null;
	}

	has(id: string): boolean {
		return this.#docs.has(id) || this.#later.has(id);
	}

	/** The pane mounted: the shown document gets its view inside `parent`; `detach` destroys them all. */
	attach(parent: HTMLElement): void {
		this.#host = parent;
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		if (entry) this.#mount(entry);
	}

	detach(): void {
		for (const entry of this.#docs.values()) {
			if (!entry.view) continue;
			this.#remember(entry);
			entry.view.destroy();
			entry.view = null;
		}
		this.#pendingTop = null;
		this.#host = null;
	}

	/** A new document, shown at once unless `show` is false (a restore opens many and shows one). */
	openDoc(id: string, text: string, path: string | null, note = false, show = true): void {
		this.#open(id, text, path, note, show, null);
	}

	/**
	 * A document of a file's first part, shown at once and refusing edits until `completeDoc`
	 * puts the whole text in; `length` is the whole file's, so that it is coloured the way the
	 * whole will be.
	 */
	openHead(id: string, head: string, path: string, note: boolean, length: number): HeadMark {
		const mark: HeadMark = { head: true };
		this.#open(id, head, path, note, true, { mark, length });
		return mark;
	}

	/** Whether the document holds only a file's first part (with `mark`: the one that showing put in). */
	isHead(id: string, mark?: HeadMark): boolean {
		const head = this.#docs.get(id)?.head;
		return head !== undefined && (mark === undefined || head === mark);
	}

	/**
	 * The whole text of the file whose first part `mark` showed: in the same view, outside the
	 * undo history, scroll and selection kept, editable from now on. False (and nothing done) when
	 * that document is gone or took text from disk meanwhile.
	 */
	completeDoc(id: string, mark: HeadMark, text: string): boolean {
		const entry = this.#docs.get(id);
		if (!entry || entry.head !== mark) return false;
		this.#whole(entry, text);
		return true;
	}

	#open(id: string, text: string, path: string | null, note: boolean, show: boolean, head: { mark: HeadMark; length: number } | null): void {
		this.#later.delete(id);
		this.#docs.get(id)?.view?.destroy();
		const disk = fromDisk(text);
		const unit = detectIndentUnit(disk.text);
		openStep('text');
		const found = path === null ? null : languageFor(path);
		// A grammar loaded before goes into the first state: set later, it re-renders the new view.
		const ready = found?.support ?? null;
		const language = ready ? this.#languageOf(ready, Math.max(disk.text.length, head?.length ?? 0)) : [];
		const state = this.#fresh(disk.text, note, unit, language, head ? lineDigits(disk.text, head.length) : null);
		openStep('state');
		this.#docs.set(id, {
			state,
			view: null,
			scrollTop: 0,
			crlf: disk.crlf,
			langName: ready ? found!.name : null,
			note,
			head: head?.mark,
			wholeLength: head?.length,
			support: ready ?? undefined
		});
		if (show) this.#show(id);
		openStep('view');
		if (found && !ready) this.#loadLanguage(id, found);
		if (show) this.focus();
		// Focusing lays the new view out at once; the first frame then only paints it.
		openStep('focus');
	}

	/** Puts a file's whole text into a document that showed its first part. */
	#whole(entry: DocEntry, text: string): void {
		const disk = fromDisk(text);
		const coloured = this.#lengthFor(entry);
		entry.head = undefined;
		entry.wholeLength = undefined;
		entry.crlf = disk.crlf;
		entry.text = undefined;
		const current = this.#stateOf(entry);
		const effects: StateEffect<unknown>[] = [this.#editable.reconfigure([])];
		// Coloured for a length on the other side of the line than the whole's (a file that changed).
		if (entry.support && (coloured >= LARGE_DOCUMENT) !== (disk.text.length >= LARGE_DOCUMENT))
			effects.push(this.#language.reconfigure(this.#languageOf(entry.support, disk.text.length)));
		const unit = detectIndentUnit(disk.text);
		if (current.facet(indentUnit) !== unit) effects.push(this.#indent.reconfigure(indentUnit.of(unit)));
		const change = minimalChange(current.doc.toString(), disk.text);
		const update = { changes: change ?? [], effects, annotations: [Transaction.remote.of(true), Transaction.addToHistory.of(false)] };
		if (!entry.view) {
			entry.state = entry.state.update(update).state;
			return;
		}
		const view = entry.view;
		const top = view.scrollDOM.scrollTop;
		// The head could not take the focus (it was not editable); the whole takes it as an open
		// would, unless the person went on typing somewhere else meanwhile.
		const shown = this.#shown !== null && this.#docs.get(this.#shown) === entry;
		const takeFocus = shown && !document.activeElement?.closest('input, textarea, [contenteditable="true"]');
		view.dispatch(update);
		view.scrollDOM.scrollTop = top;
		if (takeFocus) view.focus();
	}

	/**
	 * A document of `text` with `draft` put in as an edit (as `openDoc` and `setDraft` would make
	 * it), made only once it is shown or changed: until then its text is answered from the two.
	 */
	openLater(id: string, text: string, path: string | null, note: boolean, draft: string | null, stored?: () => Promise<string>): void {
		this.closeDoc(id);
		this.#later.set(id, { text, path, note, draft, stored });
	}

	/** Whether the document's draft is still in the session's store (its text is not known yet). */
	draftStored(id: string): boolean {
		return !!this.#later.get(id)?.stored;
	}

	/** Brings a draft left in the store into its document; rejects when the fetch does. */
	async fetchDraft(id: string): Promise<void> {
		const stored = this.#later.get(id)?.stored;
		if (!stored) return;
		const draft = await stored();
		// Found by what it waited for: it may have been renamed meanwhile, or closed.
		for (const [key, later] of this.#later)
			if (later.stored === stored) this.#later.set(key, { ...later, draft, stored: undefined, value: undefined });
	}

	/** Makes a later document a real one; answers whether the id has a document now. */
	#made(id: string): boolean {
		const later = this.#later.get(id);
		if (later?.stored) return false;
		if (later) {
			this.openDoc(id, later.text, later.path, later.note, false);
			if (later.draft !== null) this.setDraft(id, later.draft);
		}
		return this.#docs.has(id);
	}

	activateDoc(id: string): void {
		if (this.#shown === id || !this.#made(id)) return;
		this.#show(id);
		this.focus();
	}

	closeDoc(id: string): void {
		this.#later.delete(id);
		const entry = this.#docs.get(id);
		if (!entry) return;
		if (entry.view) takeOut(entry.view);
		entry.view?.destroy();
		this.#docs.delete(id);
		if (this.#shown === id) this.#shown = null;
	}

	renameDoc(oldId: string, newId: string): void {
		const later = this.#later.get(oldId);
		if (later) {
			this.#later.delete(oldId);
			this.#later.set(newId, { ...later, path: newId });
			return;
		}
		const entry = this.#docs.get(oldId);
		if (!entry) return;
		this.#docs.delete(oldId);
		this.#docs.set(newId, entry);
		if (this.#shown === oldId) this.#shown = newId;
		const found = languageFor(newId);
		if (found) this.#loadLanguage(newId, found);
	}

	/** No document is shown. */
	clear(): void {
		this.#hideShown();
		this.#shown = null;
	}

	/** Replaces the text by an ordinary, undoable edit (a restored draft). */
	setDraft(id: string, text: string): void {
		const later = this.#later.get(id);
		if (later) this.#later.set(id, { ...later, draft: text, stored: undefined, value: undefined });
		else this.#applyText(id, fromDisk(text).text, false);
	}

	/** Whether the document holds anything but white space: read up to its first such character. */
	hasText(id: string): boolean {
		if (this.#later.get(id)?.stored) return true;
		if (this.#later.has(id)) return /\S/.test(this.getText(id));
		const entry = this.#docs.get(id);
		if (!entry) return false;
		for (const chunk of this.#stateOf(entry).doc.iter()) if (/\S/.test(chunk)) return true;
		return false;
	}

	getText(id: string): string {
		const later = this.#later.get(id);
		if (later) {
			// What the document made of the two would answer: the draft's lines, the file's endings.
			later.value ??= toDisk(fromDisk(later.draft ?? later.text).text, fromDisk(later.text).crlf);
			return later.value;
		}
		const entry = this.#docs.get(id);
		if (!entry) return '';
		const doc = this.#stateOf(entry).doc;
		// The session asks for every edited tab's text on each save; an unchanged one is not copied again.
		if (entry.text?.doc !== doc) entry.text = { doc, value: toDisk(doc.toString(), entry.crlf) };
		return entry.text.value;
	}

	/**
	 * The document's text as it stands, as an object that stays the same until the text or its
	 * line ends change: a session save tells a draft it stored already without reading it. Null
	 * for no document, or one whose draft is still in the session's store.
	 */
	version(id: string): object | null {
		const later = this.#later.get(id);
		if (later) return later.stored ? null : later;
		const entry = this.#docs.get(id);
		if (!entry) return null;
		const doc = this.#stateOf(entry).doc;
		if (entry.version?.doc !== doc || entry.version.crlf !== entry.crlf) entry.version = { doc, crlf: entry.crlf };
		return entry.version;
	}

	/**
	 * `getText`, handed to `each` a stretch at a time with `pause()` between, so a large document
	 * is never copied whole; answers the `version` read. The document held at the start is the one
	 * read (a `Text` never changes): typing meanwhile makes a later version, never a torn copy.
	 * A made document is read by the parts of its text's tree, each stretch keyed by its part: an
	 * edit makes new parts only along its way down the tree and the next version shares all the
	 * others, so a reader that keeps what it made of each key (the session's save encodes every
	 * dirty tab's text) makes again only the few parts an edit touched, not megabytes a key.
	 */
	async readStretches(id: string, pause: () => Promise<void> | null, each: (stretch: Stretch) => void, stretch?: number): Promise<object | null> {
		const version = this.version(id);
		const entry = this.#docs.get(id);
		if (!entry?.version || this.#later.has(id)) {
			// A restored document's two texts: cut from the copy.
			const text = this.getText(id);
			await eachStretch(text.length, (from, to) => text.slice(from, to), pause, each, stretch);
		} else {
			const { doc, crlf } = entry.version;
			await eachPart(doc, crlf, stretch ?? PART_LENGTH, pause, each);
		}
		return version;
	}

	/** Takes the file's text from disk: outside the undo history, not an edit of the user's. */
	replaceDoc(id: string, text: string): void {
		const later = this.#later.get(id);
		// The file's text takes the place of a draft never fetched.
		if (later?.stored) return void this.#later.set(id, { ...later, text, draft: null, stored: undefined, value: undefined });
		this.#made(id);
		const entry = this.#docs.get(id);
		if (!entry) return;
		// Text from disk is the whole file: a document of its first part becomes the whole.
		if (entry.head) return this.#whole(entry, text);
		entry.crlf = crlfAfterReplace(text, entry.crlf);
		entry.text = undefined;
		this.#applyText(id, fromDisk(text).text, true);
	}

	setLanguage(path: string): void {
		const found = languageFor(path);
		if (this.#shown !== null && found) this.#loadLanguage(this.#shown, found);
	}

	toggleWrap(): boolean {
		this.#wrap = !this.#wrap;
		const effect = this.#wrapping.reconfigure(this.#wrapExtension());
		for (const entry of this.#docs.values()) this.#reconfigure(entry, effect);
		return this.#wrap;
	}

	focus(): void {
		const view = this.view;
		if (view) focusAtSelection(view);
	}

	goToLine(line: number): void {
		const view = this.view;
		if (!view) return;
		const doc = view.state.doc;
		const at = doc.line(Math.min(Math.max(1, Math.floor(line) || 1), doc.lines)).from;
		view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: 'center' }) });
		view.focus();
	}

	/** `headDigits`: for a file's first part, the digits of the whole file's last line number. */
	#fresh(text: string, note: boolean, unit: string, language: Extension, headDigits: number | null): EditorState {
		return EditorState.create({ doc: text, extensions: this.#extensions(note, unit, language, headDigits) });
	}

	#extensions(note: boolean, unit: string, language: Extension, headDigits: number | null): Extension {
		return [
			this.#editable.of(headDigits === null ? [] : headOnly(headDigits)),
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
			// The card around the editor clips what passes its edge, so the completion list and
			// other tooltips measure their room against the editor, not the window, and open
			// above the line when there is none below it.
			tooltips({ tooltipSpace: (view) => view.dom.getBoundingClientRect() }),
			highlightSelectionMatches(),
			editorKeys(),
			editorTheme(),
			syntaxColours(),
			this.#language.of(language),
			this.#indent.of(indentUnit.of(unit)),
			this.#wrapping.of(this.#wrapExtension()),
			changeListener((view) => {
				// Only the shown document's edits are the user's; a draft put into another is not.
				if (this.#shown !== null && this.#docs.get(this.#shown)?.view === view) this.#changed(this.#shown);
			})
		];
	}

	#wrapExtension(): Extension {
		return this.#wrap ? EditorView.lineWrapping : [];
	}

	#stateOf(entry: DocEntry): EditorState {
		return entry.view?.state ?? entry.state;
	}

	/** Writes a view's state and scroll offset to its entry. */
	#remember(entry: DocEntry): void {
		const view = entry.view;
		if (!view) return;
		entry.state = view.state;
		entry.scrollTop = this.#pendingTop?.view === view ? this.#pendingTop.top : view.scrollDOM.scrollTop;
	}

	#hideShown(): void {
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		if (!entry?.view) return;
		this.#remember(entry);
		takeOut(entry.view);
	}

	#show(id: string): void {
		if (this.#shown !== id) this.#hideShown();
		this.#shown = id;
		const entry = this.#docs.get(id);
		if (entry) this.#mount(entry);
	}

	/** Puts the entry's view into the pane, made from its state the first time, at its scroll offset. */
	#mount(entry: DocEntry): void {
		const host = this.#host;
		if (!host) return;
		const fresh = !entry.view;
		if (!entry.view) entry.view = new EditorView({ state: entry.state });
		const view = entry.view;
		if (view.dom.parentNode !== host) host.append(view.dom);
		// A fresh view stands at the top: asking it would lay it out before its first frame.
		if (entry.scrollTop === 0 && (fresh || view.scrollDOM.scrollTop === 0)) return;
		// A kept view has its lines' heights and takes the offset at once; a fresh one only
		// after its first measure, in the next frame.
		view.scrollDOM.scrollTop = entry.scrollTop;
		if (fresh || Math.abs(view.scrollDOM.scrollTop - entry.scrollTop) > 1) this.#restoreScroll(view, entry.scrollTop);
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

	#applyText(id: string, text: string, remote: boolean): void {
		const entry = this.#docs.get(id);
		if (!entry) return;
		const current = this.#stateOf(entry);
		const change = minimalChange(current.doc.toString(), text);
		if (!change) return;
		const annotations = remote ? [Transaction.remote.of(true), Transaction.addToHistory.of(false)] : [];
		if (entry.view) {
			const view = entry.view;
			const top = view.scrollDOM.scrollTop;
			view.dispatch({ changes: change, annotations });
			if (remote) view.scrollDOM.scrollTop = top;
		} else {
			entry.state = entry.state.update({ changes: change, annotations }).state;
		}
	}

	#reconfigure(entry: DocEntry, effect: StateEffect<unknown>): void {
		if (entry.view) entry.view.dispatch({ effects: effect });
		else entry.state = entry.state.update({ effects: effect }).state;
	}

	/** The length a document is coloured for: the whole file's while only its first part is in. */
	#lengthFor(entry: DocEntry): number {
		return Math.max(this.#stateOf(entry).doc.length, entry.wholeLength ?? 0);
	}

	/** A very large document is coloured by the lines in view instead of a parse of all of it. */
	#languageOf(support: LanguageSupport, length: number): Extension {
		return length >= LARGE_DOCUMENT ? windowHighlight(support.language.parser, syntaxStyle) : support;
	}

	#loadLanguage(id: string, found: LanguageDescription): void {
		found.load().then(
			(support: LanguageSupport) => {
				const entry = this.#docs.get(id);
				if (!entry) return;
				const language = this.#languageOf(support, this.#lengthFor(entry));
				this.#reconfigure(entry, this.#language.reconfigure(language));
				entry.langName = found.name;
				entry.support = support;
			},
			(e) => reportError('editor language', e)
		);
	}
}
