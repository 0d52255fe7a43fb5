// The editor's documents: one CodeMirror document per open tab in a Map, shown one at a time in
// the pane, so a tab keeps its text, selection, undo history, scroll offset and language. The
// documents live here, outside the component, so tabs can open before the pane exists and
// survive it. What each is made with is `EditorSetup`'s; restored tabs not shown yet wait in
// `LaterDocs`; a made document is read out by `eachPart`.
import { indentUnit, type LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { EditorSelection, EditorState, Transaction, type StateEffect, type Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { markFocus, type HandOver } from '../keys/focusHandOver';
import { reportError } from '../log/log';
import { PART_LENGTH, eachPart } from './documentParts';
import { crlfAfterReplace, eachStretch, fromDisk, minimalChange, toDisk, type Stretch } from './documentText';
import { EditorSetup, languageOf, lineDigits } from './editorSetup';
import { LARGE_DOCUMENT } from './extensions/windowHighlight';
import { detectIndentUnit } from './indentation';
import { languageFor } from './languages';
import { LaterDocs } from './laterDocs';
import { openStep } from './openSteps';
import { ViewHost, focusAtSelection, type ViewSlot } from './viewHost';

export type { LaterDoc } from './laterDocs';

interface DocEntry extends ViewSlot {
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
	/** Shown as a first part, which cannot take the focus: the whole takes it if this is still due. */
	handOver?: HandOver;
	/** Its grammar, once loaded. */
	support?: LanguageSupport;
}

/** Names one showing of a file's first part, so that only its own whole text completes it. */
export type HeadMark = { readonly head: true };

/**
 * Each document keeps its own view once shown: a tab switch puts the document's view back into
 * the pane as it was (lines drawn, plugins running, scroll offset), where swapping a state into
 * one view rebuilt all of that on every switch. Only the shown view is in the page.
 */
export class EditorDocuments {
	#host = new ViewHost();
	#docs = new Map<string, DocEntry>();
	#later = new LaterDocs();
	#shown: string | null = null;
	#setup: EditorSetup;
	#changed: (id: string) => void;

	constructor(changed: (id: string) => void) {
		this.#changed = changed;
		this.#setup = new EditorSetup((view) => {
			// Only the shown document's edits are the user's; a draft put into another is not.
			if (this.#shown !== null && this.#docs.get(this.#shown)?.view === view) this.#changed(this.#shown);
		});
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
		this.#host.attach(parent);
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		if (entry) this.#host.mount(entry);
	}

	detach(): void {
		for (const entry of this.#docs.values()) {
			if (!entry.view) continue;
			this.#host.remember(entry);
			entry.view.destroy();
			entry.view = null;
		}
		this.#host.detach();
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
	 * The document's text with the file's own line ends; null without a document, or while its
	 * draft is still in the session's store.
	 */
	textOf(id: string): string | null {
		if (this.#later.has(id)) return this.#later.draftStored(id) ? null : this.#later.text(id);
		return this.#docs.has(id) ? this.getText(id) : null;
	}

	/**
	 * What a save writes: `textOf`, a draft left in the store fetched first; null without a
	 * document or while it holds only a file's first part. Rejects when the fetch does.
	 */
	async textToWrite(id: string): Promise<string | null> {
		await this.#later.fetchDraft(id);
		return this.isHead(id) ? null : this.textOf(id);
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

	#open(
		id: string,
		text: string,
		path: string | null,
		note: boolean,
		show: boolean,
		head: { mark: HeadMark; length: number } | null
	): void {
		this.#later.delete(id);
		this.#docs.get(id)?.view?.destroy();
		const disk = fromDisk(text);
		const unit = detectIndentUnit(disk.text);
		openStep('text');
		const found = path === null ? null : languageFor(path);
		// A grammar loaded before goes into the first state: set later, it re-renders the new view.
		const ready = found?.support ?? null;
		const language = ready ? languageOf(ready, Math.max(disk.text.length, head?.length ?? 0)) : [];
		const state = this.#setup.state(disk.text, note, unit, language, head ? lineDigits(disk.text, head.length) : null);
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
			handOver: show && head ? markFocus() : undefined,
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
		const effects: StateEffect<unknown>[] = [this.#setup.editable()];
		// Coloured for a length on the other side of the line than the whole's (a file that changed).
		if (entry.support && coloured >= LARGE_DOCUMENT !== disk.text.length >= LARGE_DOCUMENT)
			effects.push(this.#setup.language(languageOf(entry.support, disk.text.length)));
		const unit = detectIndentUnit(disk.text);
		if (current.facet(indentUnit) !== unit) effects.push(this.#setup.indent(unit));
		const change = minimalChange(current.doc.toString(), disk.text);
		const update = { changes: change ?? [], effects, annotations: [Transaction.remote.of(true), Transaction.addToHistory.of(false)] };
		if (!entry.view) {
			entry.state = entry.state.update(update).state;
			return;
		}
		const view = entry.view;
		const top = view.scrollDOM.scrollTop;
		// The head could not take the focus (it was not editable); the whole takes it as an open
		// would, unless the person has put it somewhere else meanwhile.
		const shown = this.#shown !== null && this.#docs.get(this.#shown) === entry;
		const takeFocus = shown && entry.handOver?.due === true;
		entry.handOver = undefined;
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
		this.#later.open(id, { text, path, note, draft, stored });
	}

	/** Whether the document's draft is still in the session's store (its text is not known yet). */
	draftStored(id: string): boolean {
		return this.#later.draftStored(id);
	}

	/** Brings a draft left in the store into its document; rejects when the fetch does. */
	fetchDraft(id: string): Promise<void> {
		return this.#later.fetchDraft(id);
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
		if (entry.view) this.#host.drop(entry.view);
		entry.view?.destroy();
		this.#docs.delete(id);
		if (this.#shown === id) this.#shown = null;
	}

	renameDoc(oldId: string, newId: string): void {
		if (this.#later.rename(oldId, newId)) return;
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
		if (!this.#later.setDraft(id, text)) this.#applyText(id, fromDisk(text).text, false);
	}

	/** Whether the document holds anything but white space: read up to its first such character. */
	hasText(id: string): boolean {
		if (this.#later.has(id)) return this.#later.hasText(id);
		const entry = this.#docs.get(id);
		if (!entry) return false;
		for (const chunk of this.#stateOf(entry).doc.iter()) if (/\S/.test(chunk)) return true;
		return false;
	}

	getText(id: string): string {
		if (this.#later.has(id)) return this.#later.text(id);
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
		if (this.#later.has(id)) return this.#later.version(id);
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
	async readStretches(
		id: string,
		pause: () => Promise<void> | null,
		each: (stretch: Stretch) => void,
		stretch?: number
	): Promise<object | null> {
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
		// The file's text takes the place of a draft never fetched.
		if (this.#later.replaceStored(id, text)) return;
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
		const effect = this.#setup.toggleWrap();
		for (const entry of this.#docs.values()) this.#reconfigure(entry, effect);
		return this.#setup.wrap;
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

	#stateOf(entry: DocEntry): EditorState {
		return entry.view?.state ?? entry.state;
	}

	#hideShown(): void {
		const entry = this.#shown === null ? undefined : this.#docs.get(this.#shown);
		if (entry) this.#host.hide(entry);
	}

	#show(id: string): void {
		if (this.#shown !== id) this.#hideShown();
		this.#shown = id;
		const entry = this.#docs.get(id);
		if (entry) this.#host.mount(entry);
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

	#loadLanguage(id: string, found: LanguageDescription): void {
		found.load().then(
			(support: LanguageSupport) => {
				const entry = this.#docs.get(id);
				if (!entry) return;
				const language = languageOf(support, this.#lengthFor(entry));
				this.#reconfigure(entry, this.#setup.language(language));
				entry.langName = found.name;
				entry.support = support;
			},
			(e) => reportError('editor language', e)
		);
	}
}
