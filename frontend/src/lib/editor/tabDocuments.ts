// The tabs' documents, one per tab, whether or not the editor has loaded: the one place that
// answers for a tab's text. CodeMirror comes in a chunk of its own (`documentsChunk`), so each
// document waits as its file's text and its draft (`LaterDoc`), which answer everything tabs,
// saves and the session ask of it, until it is shown with the editor there: it is then built into
// an editor state (`EditorDoc`) by the chunk's `DocumentEditor`, which also shows it. Only
// showing a document needs the editor, and asks for it; a document opened while the editor is
// there is built at once.
import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { markFocus, type HandOver } from '../keys/focusHandOver';
import type { LazyModule } from '../lazy/lazyModule.svelte';
import type { Stretch } from './documentText';
import type { DocumentEditor } from './documentEditor';
import { documentsChunk, type DocumentsModule } from './documentsChunk';
import type { EditorDoc } from './editorDoc';
import { LaterDoc, type HeadMark } from './laterDoc';
import { openStep } from './openSteps';

export type { HeadMark } from './laterDoc';

export interface TabDocumentsOptions {
	module?: LazyModule<DocumentsModule>;
	/** The editor's chunk did not load; showing a document asks again. */
	loadFailed?: (error: unknown) => void;
}

/** A save's text, as `TabDocuments.textToWrite` answers it. */
export interface TextToWrite {
	text: string;
	/** Whether the document `id` holds other text now (typing went on while the save wrote). */
	editedSince(id: string): boolean;
}

export class TabDocuments {
	#module: LazyModule<DocumentsModule>;
	#loadFailed: (error: unknown) => void;
	#changed: (id: string) => void;
	#editor: DocumentEditor | null = null;
	/** Every tab's document by the tab's id: built once shown with the editor there, waiting until then. */
	#docs = new Map<string, LaterDoc | EditorDoc>();
	#shown: string | null = null;
	#host: HTMLElement | null = null;
	#wrap = false;
	/** The focus the document shown before the editor loaded takes once it has. */
	#showHandOver: HandOver | null = null;

	constructor(changed: (id: string) => void, options: TabDocumentsOptions = {}) {
		this.#changed = changed;
		this.#module = options.module ?? documentsChunk;
		this.#loadFailed = options.loadFailed ?? (() => {});
		this.#ready();
	}

	/** The editor, once its chunk has loaded (by anyone: the pauses after the first paint load it too). */
	#ready(): DocumentEditor | null {
		if (!this.#editor && this.#module.value) this.#adopt(this.#module.value);
		return this.#editor;
	}

	/**
	 * `#ready` for what only asks: a question may come from a derived value or a template, where
	 * showing a document (a view made, the focus moved) must not happen, so a chunk found loaded
	 * is taken up a moment later.
	 */
	#peek(): DocumentEditor | null {
		const module = this.#module.value;
		if (!this.#editor && module) queueMicrotask(() => this.#adopt(module));
		return this.#editor;
	}

	/** Starts loading the editor, as a restore about to show a tab does; nothing once it is there. */
	prepare(): void {
		if (this.#ready()) return;
		this.#module.load().then(
			(module) => this.#adopt(module),
			(error: unknown) => this.#loadFailed(error)
		);
	}

	/** Whether the editor has loaded; `prepare` starts it. */
	get loaded(): boolean {
		return this.#peek() !== null;
	}

	/** The editor has come: the document to be shown is built and shown in the mounted pane. */
	#adopt(module: DocumentsModule): void {
		if (this.#editor) return;
		const editor = new module.DocumentEditor(() => {
			if (this.#shown !== null) this.#changed(this.#shown);
		}, this.#wrap);
		this.#editor = editor;
		if (this.#host) editor.attach(this.#host);
		const shown = this.#shown === null ? null : this.#built(this.#shown, editor);
		if (!shown) return;
		editor.show(shown);
		// The open or restore that showed the document would have focused it; not once the person
		// has put the focus somewhere else meanwhile.
		if (this.#showHandOver?.due ?? true) editor.focus();
	}

	/** The document `id` as an editor state, a waiting one built now; null without one, or while its draft is in the store. */
	#built(id: string, editor: DocumentEditor): EditorDoc | null {
		const doc = this.#docs.get(id);
		if (!(doc instanceof LaterDoc)) return doc ?? null;
		if (doc.stored) return null;
		const built = editor.build(doc);
		this.#docs.set(id, built);
		return built;
	}

	/** The documents built so far. */
	#builtDocs(): EditorDoc[] {
		return [...this.#docs.values()].filter((doc): doc is EditorDoc => !(doc instanceof LaterDoc));
	}

	/** A document is to be shown in the mounted pane, and the editor is still on its way. */
	get awaitingEditor(): boolean {
		return this.#host !== null && this.#shown !== null && !this.#peek();
	}

	get shown(): string | null {
		return this.#shown;
	}

	/** The shown document's view; null until the editor has loaded and the pane shows one. */
	get view(): EditorView | null {
		return this.#peek()?.view ?? null;
	}

	/** A document's editor state; null until it is built. */
	state(id: string): EditorState | null {
		const doc = this.#docs.get(id);
		return doc && !(doc instanceof LaterDoc) ? doc.editorState : null;
	}

	has(id: string): boolean {
		return this.#docs.has(id);
	}

	/** The pane mounted: the shown document goes into `parent` once the editor is there. */
	attach(parent: HTMLElement): void {
		this.#host = parent;
		this.#ready()?.attach(parent);
	}

	/** The pane went: every document's view with it (each keeps its state and scroll offset). */
	detach(): void {
		this.#host = null;
		this.#ready()?.detach(this.#builtDocs());
	}

	/** A new document, shown at once unless `show` is false (a restore opens many and shows one). */
	openDoc(id: string, text: string, path: string | null, note = false, show = true): void {
		this.#open(id, new LaterDoc(text, path, note), show);
	}

	/**
	 * A document of a file's first part, shown at once and refusing edits until `completeDoc`
	 * puts the whole text in; `length` is the whole file's, so that it is coloured the way the
	 * whole will be.
	 */
	openHead(id: string, head: string, path: string, note: boolean, length: number): HeadMark {
		const mark: HeadMark = { head: true, handOver: markFocus() };
		this.#open(id, new LaterDoc(head, path, note, null, undefined, { mark, length }), true);
		return mark;
	}

	#open(id: string, doc: LaterDoc, show: boolean): void {
		this.closeDoc(id);
		this.#docs.set(id, doc);
		const editor = this.#ready();
		if (editor) this.#built(id, editor);
		if (show) this.#show(id);
	}

	/**
	 * A document of `text` with `draft` put in as an edit (as `openDoc` and `setDraft` would make
	 * it), built only once it is shown: until then its text is answered from the two. `stored`:
	 * the draft is still in the session's store, fetched when first needed.
	 */
	openLater(id: string, text: string, path: string | null, note: boolean, draft: string | null, stored?: () => Promise<string>): void {
		this.closeDoc(id);
		this.#docs.set(id, new LaterDoc(text, path, note, draft, stored));
	}

	/** Whether the document holds only a file's first part (with `mark`: the one that showing put in). */
	isHead(id: string, mark?: HeadMark): boolean {
		const head = this.#docs.get(id)?.head;
		return head !== undefined && (mark === undefined || head === mark);
	}

	/**
	 * The whole text of the file whose first part `mark` showed: scroll and selection kept,
	 * outside the undo history, editable from now on. False (and nothing done) when that
	 * document is gone or took text from disk meanwhile.
	 */
	completeDoc(id: string, mark: HeadMark, text: string): boolean {
		if (!this.isHead(id, mark)) return false;
		this.replaceDoc(id, text);
		return true;
	}

	/** Whether the document's draft is still in the session's store (its text is not known yet). */
	draftStored(id: string): boolean {
		return this.#docs.get(id)?.stored ?? false;
	}

	/** Brings a draft left in the store into its document; rejects when the fetch does. */
	fetchDraft(id: string): Promise<void> {
		const doc = this.#docs.get(id);
		return doc instanceof LaterDoc ? doc.fetchDraft() : Promise.resolve();
	}

	activateDoc(id: string): void {
		const doc = this.#docs.get(id);
		// A draft still in the store has no text to show yet.
		if (!doc || doc.stored) return;
		if (this.#shown === id && this.#ready()) return;
		this.#show(id);
	}

	/** `id` is the shown document: in the pane once the editor is there, which is asked for. */
	#show(id: string): void {
		this.#shown = id;
		const editor = this.#ready();
		if (!editor) {
			this.#showHandOver = markFocus();
			return this.prepare();
		}
		const doc = this.#built(id, editor);
		if (doc) editor.show(doc);
		openStep('view');
		editor.focus();
		// Focusing lays the new view out at once; the first frame then only paints it.
		openStep('focus');
	}

	closeDoc(id: string): void {
		const doc = this.#docs.get(id);
		if (!doc) return;
		this.#docs.delete(id);
		if (!(doc instanceof LaterDoc)) this.#editor?.close(doc);
		if (this.#shown === id) this.#shown = null;
	}

	/** The tab moved to `newId`, its new path: the document goes along. */
	renameDoc(oldId: string, newId: string): void {
		const doc = this.#docs.get(oldId);
		if (!doc) return;
		this.#docs.delete(oldId);
		this.#docs.set(newId, doc);
		doc.renamed(newId);
		if (this.#shown === oldId) this.#shown = newId;
	}

	/** No document is shown. */
	clear(): void {
		this.#shown = null;
		this.#ready()?.hide();
	}

	/** Replaces the text by an ordinary, undoable edit (a restored draft). */
	setDraft(id: string, text: string): void {
		this.#docs.get(id)?.setDraft(text);
	}

	/** Whether the document holds anything but white space (a draft still in the store is taken to). */
	hasText(id: string): boolean {
		return this.#docs.get(id)?.hasText() ?? false;
	}

	/**
	 * The document's text with the file's own line ends; null without a document, or while its
	 * draft is still in the session's store.
	 */
	textOf(id: string): string | null {
		return this.#docs.get(id)?.text() ?? null;
	}

	/**
	 * What a save writes, asked once: the text (a draft left in the store fetched first), and
	 * after the write whether it is still the document's. Null without a document or while it
	 * holds only a file's first part, which is never written over the whole; rejects when the
	 * fetch does.
	 */
	async textToWrite(id: string): Promise<TextToWrite | null> {
		await this.fetchDraft(id);
		const text = this.#docs.get(id)?.toWrite() ?? null;
		return text === null ? null : { text, editedSince: (now) => this.textOf(now) !== text };
	}

	/**
	 * The document's text as it stands, as an object that stays the same until the text changes;
	 * null for no document or a draft still in the store. Building a document makes a new one: a
	 * save then reads the text once more.
	 */
	version(id: string): object | null {
		return this.#docs.get(id)?.version() ?? null;
	}

	/**
	 * `textOf` handed to `each` a stretch at a time with `pause()` between (the session's save of a
	 * large draft); answers the `version` read, null (and nothing read) without text.
	 */
	async readStretches(
		id: string,
		pause: () => Promise<void> | null,
		each: (stretch: Stretch) => void,
		stretch?: number
	): Promise<object | null> {
		const doc = this.#docs.get(id);
		return doc ? doc.readStretches(pause, each, stretch) : null;
	}

	/** Takes the file's text from disk: the whole file, in place of any draft, outside the undo history. */
	replaceDoc(id: string, text: string): void {
		this.#docs.get(id)?.replace(text);
	}

	toggleWrap(): boolean {
		const editor = this.#ready();
		this.#wrap = editor ? editor.toggleWrap(this.#builtDocs()) : !this.#wrap;
		return this.#wrap;
	}

	focus(): void {
		this.#ready()?.focus();
	}
}
