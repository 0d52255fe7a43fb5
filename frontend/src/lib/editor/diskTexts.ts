// The text each file held when the page last read it whole or wrote it: a change event for a
// file that still holds it (a late event of the file's own making, a touch) is no change. With
// it, the file's fingerprint as the back end gave it: a stored draft carries it as its base, so a
// restore can tell whether the file still holds the text the draft was made over.
import type { DiskBase } from '../projects/types';

export type { DiskBase };

/** A file's text as read from disk, with its fingerprint (null when the back end gave none). */
export interface DiskText {
	text: string;
	base: DiskBase | null;
}

const DIGEST = /^[0-9a-f]{16}$/;
/** The largest base the back end stores: the editor's read limit, and the page's exact integers. */
const MAX_BASE_SIZE = 12_582_912;

const isCount = (v: unknown, max: number): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 && v <= max;

export function isDiskBase(v: unknown): v is DiskBase {
	if (typeof v !== 'object' || v === null) return false;
	const { size, mtime, digest } = v as Record<string, unknown>;
	return isCount(size, MAX_BASE_SIZE) && isCount(mtime, Number.MAX_SAFE_INTEGER) && typeof digest === 'string' && DIGEST.test(digest);
}

/** The fingerprint in an answer of `read_file` or `write_file` asked with `fingerprint`; null without one. */
export function fingerprintOf(answer: unknown): DiskBase | null {
	const found = typeof answer === 'object' && answer !== null && 'fingerprint' in answer ? answer.fingerprint : answer;
	return isDiskBase(found) ? { size: found.size, mtime: found.mtime, digest: found.digest } : null;
}

/** `read_file`'s answer asked with `fingerprint`: {text, fingerprint}, or the bare text. */
export function diskText(answer: unknown): DiskText {
	if (typeof answer === 'string') return { text: answer, base: null };
	const text = typeof answer === 'object' && answer !== null && 'text' in answer ? answer.text : null;
	return { text: typeof text === 'string' ? text : '', base: fingerprintOf(answer) };
}

/**
 * Whether the file still holds the text `base` was taken of: the same size and digest. A newer
 * modification time alone (a touch, the same text checked out again) changes no text, as a
 * change event of such a file changes no tab.
 */
export function sameDiskText(base: DiskBase, now: DiskBase): boolean {
	return base.size === now.size && base.digest === now.digest;
}

/** `DiskTexts` as the rest of the page reads it; only the tabs' parts set it. */
export type OnDisk = Pick<DiskTexts, 'get' | 'baseOf'>;

export class DiskTexts {
	#texts = new Map<string, DiskText>();

	/** What `path` held when last read whole or written; undefined when the page holds nothing of it. */
	get(path: string): string | undefined {
		return this.#texts.get(path)?.text;
	}

	/** The fingerprint of what `path` held when last read or written, when the back end gave one. */
	baseOf(path: string): DiskBase | null {
		return this.#texts.get(path)?.base ?? null;
	}

	set(path: string, text: string, base: DiskBase | null = null): void {
		this.#texts.set(path, { text, base });
	}

	delete(path: string): void {
		this.#texts.delete(path);
	}

	/** Files renamed or moved, as [old, new] pairs: each new path holds what its old one did. */
	move(pairs: readonly [string, string][]): void {
		for (const [old, next] of pairs) {
			const known = this.#texts.get(old);
			this.#texts.delete(old);
			if (known !== undefined) this.#texts.set(next, known);
		}
	}
}
