// A tab's document before it is built. Building one makes an editor state, and CodeMirror comes
// in a chunk of its own: until the editor has loaded, and afterwards until the tab is first shown
// (forty drafts restored would otherwise build forty editor states before the page is first
// drawn), the document waits as its file's text and its draft, and answers every question about
// its text as the document built of the two would.
import type { HandOver } from '../keys/focusHandOver';
import { eachStretch, fromDisk, toDisk, type Stretch } from './documentText';

/**
 * Names one showing of a file's first part, so that only its own whole text completes it; the
 * first part cannot take the focus, so the whole takes it if that is still due.
 */
export type HeadMark = { readonly head: true; readonly handOver: HandOver };

export class LaterDoc {
	#file: string;
	#path: string | null;
	readonly note: boolean;
	#draft: string | null;
	#stored: (() => Promise<string>) | undefined;
	#fetching: Promise<void> | null = null;
	#head: { mark: HeadMark; length: number } | undefined;
	/** `text()`'s answer, made once. */
	#value: string | null = null;
	/** What `version` answers until the text changes. */
	#version: object = {};

	/**
	 * `stored`: the draft is still in the session's store, fetched before the document is built
	 * or saved. `head`: `file` is only the first part of a file of `length` characters.
	 */
	constructor(
		file: string,
		path: string | null,
		note: boolean,
		draft: string | null = null,
		stored?: () => Promise<string>,
		head?: { mark: HeadMark; length: number }
	) {
		this.#file = file;
		this.#path = path;
		this.note = note;
		this.#draft = draft;
		this.#stored = stored;
		this.#head = head;
	}

	/** The file's text as read: only its first part while `head` is set. */
	get file(): string {
		return this.#file;
	}

	get path(): string | null {
		return this.#path;
	}

	/** The draft that goes in as an edit over the file's text when the document is built. */
	get draft(): string | null {
		return this.#draft;
	}

	/** Whether the draft is still in the session's store (its text is not known yet). */
	get stored(): boolean {
		return this.#stored !== undefined;
	}

	/** Set while it holds only a file's first part: the mark that showing it answered. */
	get head(): HeadMark | undefined {
		return this.#head?.mark;
	}

	/** Meanwhile the whole file's length, which decides how it is coloured. */
	get wholeLength(): number | undefined {
		return this.#head?.length;
	}

	/** Its text with the file's line ends; null while the draft is in the store. */
	text(): string | null {
		return this.#stored ? null : this.#text();
	}

	/** What a save writes: its text; null while it holds only a file's first part or its draft is in the store. */
	toWrite(): string | null {
		return this.#head ? null : this.text();
	}

	/** Whether it holds anything but white space (a draft still in the store is taken to). */
	hasText(): boolean {
		return this.stored || /\S/.test(this.#text());
	}

	/** An object that stays the same until the text changes; null while the draft is in the store. */
	version(): object | null {
		return this.stored ? null : this.#version;
	}

	/** Its text handed to `each` a stretch at a time with `pause()` between; answers the `version` read. */
	async readStretches(pause: () => Promise<void> | null, each: (stretch: Stretch) => void, stretch?: number): Promise<object | null> {
		const version = this.version();
		if (version === null) return null;
		const text = this.#text();
		await eachStretch(text.length, (from, to) => text.slice(from, to), pause, each, stretch);
		return version;
	}

	/**
	 * Brings a draft left in the store in: one fetch however many ask, and a failure lets the
	 * next one try again. Rejects when the fetch does.
	 */
	fetchDraft(): Promise<void> {
		const stored = this.#stored;
		if (!stored) return Promise.resolve();
		this.#fetching ??= stored().then(
			(draft) => {
				this.#fetching = null;
				// Unless the file's text took its place meanwhile.
				if (this.#stored === stored) this.setDraft(draft);
			},
			(error: unknown) => {
				this.#fetching = null;
				throw error;
			}
		);
		return this.#fetching;
	}

	/** The draft becomes `text`. */
	setDraft(text: string): void {
		this.#draft = text;
		this.#changed();
	}

	/** Takes the file's text from disk: the whole file, in place of any draft (one never fetched too). */
	replace(text: string): void {
		this.#file = text;
		this.#draft = null;
		this.#head = undefined;
		this.#changed();
	}

	/** The tab moved: it is the document of `path` now. */
	renamed(path: string): void {
		this.#path = path;
	}

	/** What the built document would hold: the draft's lines with the file's line ends. */
	#text(): string {
		this.#value ??= toDisk(fromDisk(this.#draft ?? this.#file).text, fromDisk(this.#file).crlf);
		return this.#value;
	}

	#changed(): void {
		this.#stored = undefined;
		this.#value = null;
		this.#version = {};
	}
}
