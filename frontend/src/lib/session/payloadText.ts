// The JSON text of a session payload, put together from pieces so that a save re-encodes only
// what changed: a terminal's history is most of the payload (up to 64 × 240,000 bytes) and
// mostly the same from one save to the next. The text is exactly `JSON.stringify(payload)`.
import type { SessionPayload } from './payload';

/** `historyJson(text)` answers `JSON.stringify(text)`, from a memo or fresh. */
export function payloadText(payload: SessionPayload, historyJson: (history: string) => string): string {
	const { sessions, layout, ...head } = payload;
	const entries = sessions.map((s) => {
		const { history, active, ...fields } = s;
		return `${JSON.stringify(fields).slice(0, -1)},"history":${historyJson(history)},"active":${active}}`;
	});
	return `${JSON.stringify(head).slice(0, -1)},"sessions":[${entries.join(',')}],"layout":${JSON.stringify(layout)}}`;
}

/**
 * A text function remembered from one save to the next: a history that did not change since the
 * last save is neither cut nor encoded again. Only what the last save used is kept.
 */
export class TextMemo {
	#kept = new Map<string, string>();
	#used = new Map<string, string>();
	readonly #fn: (text: string) => string;

	constructor(fn: (text: string) => string) {
		this.#fn = fn;
	}

	of(text: string): string {
		let out = this.#used.get(text) ?? this.#kept.get(text);
		if (out === undefined) out = this.#fn(text);
		this.#used.set(text, out);
		return out;
	}

	/** Ends a save: what it did not use is forgotten. */
	settle(): void {
		this.#kept = this.#used;
		this.#used = new Map();
	}
}
