// The tabs' documents whether or not the editor has loaded. CodeMirror comes in a chunk of its
// own, so until it is there each document waits as its file's text and its draft, which answer
// everything tabs, saves and the session ask of them; only showing one needs the editor, and
// asks for it. Once loaded, the waiting documents move into the editor's `EditorDocuments` as a
// restored tab's would (made when first shown) and every call goes there.
import { markFocus, type HandOver } from '../keys/focusHandOver';
import type { LazyModule } from '../lazy/lazyModule.svelte';
import { eachStretch, type Stretch } from './documentText';
import type { EditorDocuments, HeadMark } from './editorDocuments';
import { documentsChunk, type DocumentsModule } from './documentsChunk';
import { laterText, type LaterDoc } from './laterDocs';

/** A document before the editor has loaded: what a document made when first shown waits as. */
interface Waiting extends LaterDoc {
	/** Set while it holds only a file's first part. */
	head?: { mark: HeadMark; length: number };
}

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

/** Calls `fetch` once, its answer shared; a failure lets the next call try again. */
function fetchedOnce(fetch: () => Promise<string>): () => Promise<string> {
	let answer: Promise<string> | null = null;
	return () =>
		(answer ??= fetch().catch((error: unknown) => {
			answer = null;
			throw error;
		}));
}

export class TabDocuments {
	#module: LazyModule<DocumentsModule>;
	#loadFailed: (error: unknown) => void;
	#changed: (id: string) => void;
	#editor: EditorDocuments | null = null;
	#waiting = new Map<string, Waiting>();
	#shown: string | null = null;
	#host: HTMLElement | null = null;
	#wrap = false;
	/** The focus the document shown before the editor loaded takes once it has. */
	#showHandOver: HandOver | null = null;
	/** The editor's mark of each first part shown before it loaded. */
	#marks = new WeakMap<HeadMark, HeadMark>();

	constructor(changed: (id: string) => void, options: TabDocumentsOptions = {}) {
		this.#changed = changed;
		this.#module = options.module ?? documentsChunk;
		this.#loadFailed = options.loadFailed ?? (() => {});
		this.#ready();
	}

	/** The editor's documents, once its chunk has loaded (by anyone: the pauses after the first paint load it too). */
	#ready(): EditorDocuments | null {
		if (!this.#editor && this.#module.value) this.#adopt(this.#module.value);
		return this.#editor;
	}

	/**
	 * `#ready` for what only asks: a question may come from a derived value or a template, where
	 * showing a document (a view made, the focus moved) must not happen, so a chunk found loaded
	 * is taken up a moment later. The waiting documents answer meanwhile, as they would.
	 */
	#peek(): EditorDocuments | null {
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

	#adopt(module: DocumentsModule): void {
		if (this.#editor) return;
		const editor = new module.EditorDocuments(this.#changed);
		if (this.#wrap) editor.toggleWrap();
		for (const [id, doc] of this.#waiting) {
			if (doc.head) {
				this.#marks.set(doc.head.mark, editor.openHead(id, doc.text, doc.path ?? id, doc.note, doc.head.length));
				if (doc.draft !== null) editor.setDraft(id, doc.draft);
			} else editor.openLater(id, doc.text, doc.path, doc.note, doc.draft, doc.stored);
		}
		this.#waiting.clear();
		this.#editor = editor;
		const shown = this.#shown;
		if (shown === null) editor.clear();
		else editor.activateDoc(shown);
		if (this.#host) editor.attach(this.#host);
		// The open or restore that showed the document would have focused it; not once the person
		// has put the focus somewhere else meanwhile.
		if (shown !== null && (this.#showHandOver?.due ?? true)) editor.focus();
	}

	/** A document is to be shown in the mounted pane, and the editor is still on its way. */
	get awaitingEditor(): boolean {
		return this.#host !== null && this.#shown !== null && !this.#peek();
	}

	#show(id: string): void {
		this.#shown = id;
		this.#showHandOver = markFocus();
		this.prepare();
	}

	get shown(): string | null {
		const editor = this.#peek();
		return editor ? editor.shown : this.#shown;
	}

	/** The shown document's view; null until the editor has loaded and the pane shows one. */
	get view(): EditorDocuments['view'] {
		return this.#peek()?.view ?? null;
	}

	/** A document's editor state; null until the editor has loaded. */
	state(id: string): ReturnType<EditorDocuments['state']> {
		return this.#peek()?.state(id) ?? null;
	}

	has(id: string): boolean {
		return this.#peek()?.has(id) ?? this.#waiting.has(id);
	}

	/** The pane mounted: the shown document goes into `parent` once the editor is there. */
	attach(parent: HTMLElement): void {
		this.#host = parent;
		this.#ready()?.attach(parent);
	}

	detach(): void {
		this.#host = null;
		this.#ready()?.detach();
	}

	/** A new document, shown at once unless `show` is false. */
	openDoc(id: string, text: string, path: string | null, note = false, show = true): void {
		const editor = this.#ready();
		if (editor) return editor.openDoc(id, text, path, note, show);
		this.#waiting.set(id, { text, path, note, draft: null });
		if (show) this.#show(id);
	}

	/** A document of a file's first part, shown at once and refusing edits until `completeDoc`. */
	openHead(id: string, head: string, path: string, note: boolean, length: number): HeadMark {
		const editor = this.#ready();
		if (editor) return editor.openHead(id, head, path, note, length);
		const mark: HeadMark = { head: true };
		this.#waiting.set(id, { text: head, path, note, draft: null, head: { mark, length } });
		this.#show(id);
		return mark;
	}

	isHead(id: string, mark?: HeadMark): boolean {
		const editor = this.#peek();
		if (editor) return editor.isHead(id, mark && (this.#marks.get(mark) ?? mark));
		const head = this.#waiting.get(id)?.head;
		return head !== undefined && (mark === undefined || head.mark === mark);
	}

	/** The whole text of the file whose first part `mark` showed; false when that document is gone or took text from disk. */
	completeDoc(id: string, mark: HeadMark, text: string): boolean {
		const editor = this.#ready();
		if (editor) return editor.completeDoc(id, this.#marks.get(mark) ?? mark, text);
		const doc = this.#waiting.get(id);
		if (doc?.head?.mark !== mark) return false;
		this.#waiting.set(id, { ...doc, text, head: undefined, value: undefined });
		return true;
	}

	/** A document of `text` with `draft` put in as an edit, made when first shown or changed. */
	openLater(id: string, text: string, path: string | null, note: boolean, draft: string | null, stored?: () => Promise<string>): void {
		const once = stored && fetchedOnce(stored);
		const editor = this.#ready();
		if (editor) return editor.openLater(id, text, path, note, draft, once);
		this.closeDoc(id);
		this.#waiting.set(id, { text, path, note, draft, stored: once });
	}

	draftStored(id: string): boolean {
		return this.#peek()?.draftStored(id) ?? !!this.#waiting.get(id)?.stored;
	}

	/** Brings a draft left in the store into its document; rejects when the fetch does. */
	async fetchDraft(id: string): Promise<void> {
		if (this.#ready()) return this.#editor!.fetchDraft(id);
		const stored = this.#waiting.get(id)?.stored;
		if (!stored) return;
		const draft = await stored();
		// The editor may have come meanwhile: it holds the same fetch, answered already.
		if (this.#ready()) return this.#editor!.fetchDraft(id);
		for (const [key, doc] of this.#waiting)
			if (doc.stored === stored) this.#waiting.set(key, { ...doc, draft, stored: undefined, value: undefined });
	}

	activateDoc(id: string): void {
		const editor = this.#ready();
		if (editor) return editor.activateDoc(id);
		const doc = this.#waiting.get(id);
		// A draft still in the store has no text to show yet.
		if (doc && !doc.stored) this.#show(id);
	}

	closeDoc(id: string): void {
		const editor = this.#ready();
		if (editor) return editor.closeDoc(id);
		this.#waiting.delete(id);
		if (this.#shown === id) this.#shown = null;
	}

	renameDoc(oldId: string, newId: string): void {
		const editor = this.#ready();
		if (editor) return editor.renameDoc(oldId, newId);
		const doc = this.#waiting.get(oldId);
		if (!doc) return;
		this.#waiting.delete(oldId);
		this.#waiting.set(newId, { ...doc, path: newId });
		if (this.#shown === oldId) this.#shown = newId;
	}

	/** No document is shown. */
	clear(): void {
		const editor = this.#ready();
		if (editor) return editor.clear();
		this.#shown = null;
	}

	/** Replaces the text by an ordinary, undoable edit (a restored draft). */
	setDraft(id: string, text: string): void {
		const editor = this.#ready();
		if (editor) return editor.setDraft(id, text);
		const doc = this.#waiting.get(id);
		if (doc) this.#waiting.set(id, { ...doc, draft: text, stored: undefined, value: undefined });
	}

	hasText(id: string): boolean {
		const editor = this.#peek();
		if (editor) return editor.hasText(id);
		const doc = this.#waiting.get(id);
		if (!doc) return false;
		return !!doc.stored || /\S/.test(this.getText(id));
	}

	getText(id: string): string {
		const editor = this.#peek();
		if (editor) return editor.getText(id);
		const doc = this.#waiting.get(id);
		if (!doc) return '';
		// What the editor would make of the two.
		return laterText(doc);
	}

	/**
	 * The document's text with the file's own line ends; null without a document, or while its
	 * draft is still in the session's store.
	 */
	textOf(id: string): string | null {
		const editor = this.#peek();
		if (editor) return editor.textOf(id);
		const doc = this.#waiting.get(id);
		return !doc || doc.stored ? null : laterText(doc);
	}

	/**
	 * What a save writes, asked once: the text (a draft left in the store fetched first), and
	 * after the write whether it is still the document's. Null without a document or while it
	 * holds only a file's first part, which is never written over the whole; rejects when the
	 * fetch does.
	 */
	async textToWrite(id: string): Promise<TextToWrite | null> {
		const editor = this.#ready();
		const text = editor ? await editor.textToWrite(id) : await this.#waitingToWrite(id);
		return text === null ? null : { text, editedSince: (now) => this.textOf(now) !== text };
	}

	async #waitingToWrite(id: string): Promise<string | null> {
		await this.fetchDraft(id);
		// The editor may have come meanwhile, with the document.
		if (this.#editor) return this.#editor.textToWrite(id);
		const doc = this.#waiting.get(id);
		return !doc || doc.stored || doc.head ? null : laterText(doc);
	}

	/**
	 * The document's text as it stands, as an object that stays the same until the text changes
	 * (`EditorDocuments.version`); null for no document or a draft still in the store. The editor's
	 * arrival makes a new one: a save then reads the text once more.
	 */
	version(id: string): object | null {
		const editor = this.#peek();
		if (editor) return editor.version(id);
		const doc = this.#waiting.get(id);
		return !doc || doc.stored ? null : doc;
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
		const version = this.version(id);
		if (version === null) return null;
		const editor = this.#peek();
		if (editor) return editor.readStretches(id, pause, each, stretch);
		const text = this.getText(id);
		await eachStretch(text.length, (from, to) => text.slice(from, to), pause, each, stretch);
		return version;
	}

	/** Takes the file's text from disk: the whole file, in place of any draft. */
	replaceDoc(id: string, text: string): void {
		const editor = this.#ready();
		if (editor) return editor.replaceDoc(id, text);
		const doc = this.#waiting.get(id);
		if (doc) this.#waiting.set(id, { ...doc, text, draft: null, stored: undefined, value: undefined, head: undefined });
	}

	toggleWrap(): boolean {
		const editor = this.#ready();
		this.#wrap = editor ? editor.toggleWrap() : !this.#wrap;
		return this.#wrap;
	}

	focus(): void {
		this.#ready()?.focus();
	}

	goToLine(line: number): void {
		this.#ready()?.goToLine(line);
	}
}
