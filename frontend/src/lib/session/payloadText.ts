// The JSON text of a session payload, put together from pieces so that a save re-encodes only
// what changed: a terminal's history is most of the payload (up to 64 × 240,000 bytes) and
// mostly the same from one save to the next. The text is exactly `JSON.stringify(payload)`.
import type { Stretch } from '../editor/documentText';
import { jsonStringBytes, utf8Length } from '../text/utf8';
import { MAX_DRAFT_BYTES, wellFormed, type SessionPayload } from './payload';

/**
 * The payload's JSON text in pieces (a tab, a history, the fields around them), which joined are
 * exactly `JSON.stringify(payload)`: no piece is bigger than one draft or one history, so the
 * text can be sent without ever being made whole in the page. `textJson(text)` answers
 * `JSON.stringify(text)` of a history or a draft, from a memo or fresh; `draftJson(i)`, when it
 * answers, the pieces of that text for tab `i` in place of its `draft` (`DraftJson`).
 */
export function payloadPieces(
	payload: SessionPayload,
	textJson: (text: string) => string,
	draftJson: (index: number) => readonly string[] | undefined = () => undefined
): string[] {
	const { tabs, activeTab, sessions, layout, ...head } = payload;
	const out = [`${JSON.stringify(head).slice(0, -1)},"tabs":[`];
	tabs.forEach((tab, i) => {
		const start = `${i > 0 ? ',' : ''}{"path":${JSON.stringify(tab.path)},"draft":`;
		const end = `${tab.base ? `,"base":${JSON.stringify(tab.base)}` : ''}${tab.conflict ? ',"conflict":true' : ''}}`;
		const pieces = draftJson(i);
		if (pieces) out.push(start, ...pieces, end);
		else out.push(`${start}${tab.draft === null ? 'null' : textJson(tab.draft)}${end}`);
	});
	out.push(`],"activeTab":${JSON.stringify(activeTab)},"sessions":[`);
	sessions.forEach((s, i) => {
		const { history, active, ...fields } = s;
		out.push(`${i > 0 ? ',' : ''}${JSON.stringify(fields).slice(0, -1)},"history":`, textJson(history), `,"active":${active}}`);
	});
	out.push(`],"layout":${JSON.stringify(layout)}}`);
	return out;
}

/**
 * Pieces regrouped into parts of about `size` UTF-16 units: small pieces joined, a long one cut,
 * never between the two halves of a surrogate pair (each part crosses the bridge as text of its
 * own, where half a pair would not survive).
 */
export function payloadParts(pieces: readonly string[], size: number): string[] {
	return [...eachPayloadPart(pieces, size)];
}

/** `payloadParts` one at a time, each made only when asked for. */
export function* eachPayloadPart(pieces: readonly string[], size: number): Generator<string, void> {
	let sent = false;
	let current = '';
	for (let piece of pieces) {
		while (current.length + piece.length > size) {
			let cut = size - current.length;
			const code = piece.charCodeAt(cut - 1);
			// A part of one unit cannot end before a pair: it takes the whole pair.
			if (cut > 0 && code >= 0xd800 && code <= 0xdbff) cut += cut === 1 && current.length === 0 ? 1 : -1;
			current += piece.slice(0, cut);
			piece = piece.slice(cut);
			if (current.length > 0) {
				sent = true;
				yield current;
			}
			current = '';
		}
		current += piece;
	}
	if (current.length > 0 || !sent) yield current;
}

/**
 * `JSON.stringify(text)`, encoded `slice` units at a time with `pause()` between: a history or
 * draft encoded whole holds the page for tens of milliseconds. A slice never ends between the two
 * halves of a pair (it takes the pair whole), so each escape is the one the whole text gets.
 */
export async function jsonInSlices(text: string, pause: () => Promise<void> | null, slice = 32 * 1024): Promise<string> {
	let out = '"';
	for (let at = 0; at < text.length;) {
		let end = Math.min(text.length, at + slice);
		const last = text.charCodeAt(end - 1);
		if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++;
		out += JSON.stringify(text.slice(at, end)).slice(1, -1);
		at = end;
		await pause();
	}
	return out + '"';
}

/** What a draft's stretch gives its JSON text: the escaped text, the stretch's UTF-8 length and the escaped one's. */
export interface EncodedStretch {
	json: string;
	bytes: number;
	jsonBytes: number;
}

/**
 * The encodings of keyed stretches from one save to the next, as `TextMemo` keeps texts: only
 * what the last save used is kept, so a tab saved to disk since (no draft any more) does not keep
 * its text's encoding alive for as long as its document lives.
 */
export class StretchMemo {
	#kept = new WeakMap<object, EncodedStretch>();
	#used = new WeakMap<object, EncodedStretch>();

	get(key: object): EncodedStretch | undefined {
		const found = this.#used.get(key) ?? this.#kept.get(key);
		if (found) this.#used.set(key, found);
		return found;
	}

	set(key: object, encoded: EncodedStretch): void {
		this.#used.set(key, encoded);
	}

	/** Ends a save: what it did not use is forgotten. */
	settle(): void {
		this.#kept = this.#used;
		this.#used = new WeakMap();
	}
}

/**
 * A draft's JSON text made as its document is read, a stretch at a time: each stretch made
 * well-formed, measured and escaped on its own, so that the whole draft is never one string in
 * the page (joining and encoding a draft of megabytes held it for tens of milliseconds, and as
 * long again to collect). Stretches must not end between the two halves of a pair
 * (`eachStretch`); joined, the pieces are `JSON.stringify(storableDraft(text))`. With `kept`, a
 * keyed stretch met before is not encoded again (its key stands for the same text): a save after
 * a key encodes the few parts of the document the key changed, not the whole of it.
 */
export class DraftJson {
	#pieces: string[] | null = ['"'];
	#bytes = 0;
	#jsonBytes = 2;
	readonly #kept: StretchMemo | null;
	/** The keys of the stretches added, in order. */
	readonly keys: object[] = [];

	constructor(kept: StretchMemo | null = null) {
		this.#kept = kept;
	}

	add(stretch: Stretch): void {
		if (this.#pieces === null) return;
		const key = stretch.key;
		if (key) this.keys.push(key);
		let encoded = key && this.#kept?.get(key);
		if (!encoded) {
			const text = wellFormed(stretch.text);
			encoded = { json: JSON.stringify(text).slice(1, -1), bytes: utf8Length(text), jsonBytes: jsonStringBytes(text) - 2 };
			if (key) this.#kept?.set(key, encoded);
		}
		this.#bytes += encoded.bytes;
		this.#jsonBytes += encoded.jsonBytes;
		if (this.#bytes > MAX_DRAFT_BYTES) this.#pieces = null;
		else this.#pieces.push(encoded.json);
	}

	/** What the pieces take joined, in UTF-8 bytes with the quotes: the draft's size in the stored text. */
	get jsonBytes(): number {
		return this.#jsonBytes;
	}

	/** The pieces, or null when the draft is over the limit (`storableDraft` answers null then). */
	done(): readonly string[] | null {
		return this.#pieces && [...this.#pieces, '"'];
	}
}

/**
 * A text function remembered from one save to the next: a history that did not change since the
 * last save is neither cut nor encoded again. Only what the last save used is kept. Keys are
 * texts, or any other value that stands for one (a document's version).
 */
export class TextMemo<T = string, K = string> {
	#kept = new Map<K, T>();
	#used = new Map<K, T>();
	readonly #fn: (key: K) => T;

	constructor(fn: (key: K) => T) {
		this.#fn = fn;
	}

	of(key: K): T {
		const out = this.#used.has(key) ? (this.#used.get(key) as T) : this.#kept.has(key) ? (this.#kept.get(key) as T) : this.#fn(key);
		this.#used.set(key, out);
		return out;
	}

	/** Whether the key's answer is at hand (kept from the last save or made in this one). */
	has(key: K): boolean {
		return this.#used.has(key) || this.#kept.has(key);
	}

	/** An answer made elsewhere (a step at a time), used by this save. */
	set(key: K, value: T): void {
		this.#used.set(key, value);
	}

	/** Ends a save: what it did not use is forgotten. */
	settle(): void {
		this.#kept = this.#used;
		this.#used = new Map();
	}
}
