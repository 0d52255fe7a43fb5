// Restored tabs that have not been shown: each waits as its file's text and its draft and is made
// a document the first time anything but its text is asked of it (forty drafts restored would
// otherwise build forty editor states before the page is first drawn). Until then every question
// about its text is answered from the two as the document made of them would answer it.
import { fromDisk, toDisk } from './documentText';

/** A restored tab's document-to-be: its file's text and its draft. */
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

/** What the document made of a later one would hold: the draft's lines with the file's line ends. */
export function laterText(doc: LaterDoc): string {
	doc.value ??= toDisk(fromDisk(doc.draft ?? doc.text).text, fromDisk(doc.text).crlf);
	return doc.value;
}

export class LaterDocs {
	#docs = new Map<string, LaterDoc>();

	get(id: string): LaterDoc | undefined {
		return this.#docs.get(id);
	}

	has(id: string): boolean {
		return this.#docs.has(id);
	}

	open(id: string, doc: LaterDoc): void {
		this.#docs.set(id, doc);
	}

	delete(id: string): void {
		this.#docs.delete(id);
	}

	/** Whether the document's draft is still in the session's store (its text is not known yet). */
	draftStored(id: string): boolean {
		return !!this.#docs.get(id)?.stored;
	}

	/** Brings a draft left in the store in; rejects when the fetch does. */
	async fetchDraft(id: string): Promise<void> {
		const stored = this.#docs.get(id)?.stored;
		if (!stored) return;
		const draft = await stored();
		// Found by what it waited for: it may have been renamed meanwhile, or closed.
		for (const [key, later] of this.#docs)
			if (later.stored === stored) this.#docs.set(key, { ...later, draft, stored: undefined, value: undefined });
	}

	/** Answers whether `oldId` was a later document (it is `newId` now). */
	rename(oldId: string, newId: string): boolean {
		const later = this.#docs.get(oldId);
		if (!later) return false;
		this.#docs.delete(oldId);
		this.#docs.set(newId, { ...later, path: newId });
		return true;
	}

	/** The draft becomes `text`; answers whether `id` was a later document. */
	setDraft(id: string, text: string): boolean {
		const later = this.#docs.get(id);
		if (later) this.#docs.set(id, { ...later, draft: text, stored: undefined, value: undefined });
		return !!later;
	}

	/** The file's text takes the place of a draft never fetched; answers whether there was one. */
	replaceStored(id: string, text: string): boolean {
		const later = this.#docs.get(id);
		if (!later?.stored) return false;
		this.#docs.set(id, { ...later, text, draft: null, stored: undefined, value: undefined });
		return true;
	}

	/** The text of a later document; '' for none. */
	text(id: string): string {
		const later = this.#docs.get(id);
		return later ? laterText(later) : '';
	}

	/** Whether it holds anything but white space (a draft still in the store is taken to). */
	hasText(id: string): boolean {
		const later = this.#docs.get(id);
		if (!later) return false;
		return !!later.stored || /\S/.test(laterText(later));
	}

	/** `EditorDocuments.version` of a later document: null while its draft is in the store. */
	version(id: string): object | null {
		const later = this.#docs.get(id);
		return !later || later.stored ? null : later;
	}
}
