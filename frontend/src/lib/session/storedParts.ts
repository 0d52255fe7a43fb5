// What the store holds of the last session saved (or restored), so that the next save sends only
// what changed: a history that only grew goes as what was added, an unchanged history or draft
// (known by its document's version) as the index of the stored one, which the store takes from
// its copy. Most of a large session is histories and drafts that stay the same between saves.
import { jsonStringBytes, utf8Length } from '../text/utf8';
import { MAX_DRAFT_BYTES, MAX_HISTORY_BYTES } from './payload';

/** What a save sends of one terminal's history: the text, after the stored history `from` if set. */
export interface SentHistory {
	text: string;
	from: number | null;
}

/**
 * What a save sends of a history read as `read` (well-formed), the store holding `stored` (its
 * index and the text it was read as): what was added when it only grew, else the history made
 * storable. Added text of the limit or more leaves nothing of the stored part, so it goes cut.
 */
export function historyPart(stored: { index: number; read: string } | null, read: string, storable: (text: string) => string): SentHistory {
	if (stored && read.startsWith(stored.read)) {
		const added = read.slice(stored.read.length);
		if (added.length * 3 < MAX_HISTORY_BYTES || utf8Length(added) < MAX_HISTORY_BYTES) return { text: added, from: stored.index };
	}
	return { text: storable(read), from: null };
}

/**
 * What a save stored: each terminal by its page id and each draft by the path its tab is stored
 * under, with what each takes in the stored text as JSON (`bytes`, quotes included).
 */
export interface SavedSession {
	base: string;
	/** Terminals in stored order: the text each was read as, null for one still waiting for its stored history. */
	histories: readonly { id: number; read: string | null; bytes: number }[];
	/**
	 * Tabs in stored order with the version of the document whose draft was stored (null: none, or
	 * not known); `stored` when the store holds one the page never fetched; `bytes` null for none.
	 */
	drafts: readonly { path: string; version: object | null; stored?: boolean; bytes: number | null }[];
}

/** What a part the store holds takes at most when its own size is not known: every byte escaped. */
const unknownJsonBytes = (bytes: number) => 6 * bytes + 2;

export class StoredParts {
	#base: string | null = null;
	#histories = new Map<number, { index: number; read: string | null }>();
	#drafts = new Map<string, { index: number; version: object }>();
	/** Drafts the store holds that the page has not fetched: each tab's stored index by its path. */
	#storedDrafts = new Map<string, number>();
	/** Drafts known by their text until the next save: restored, or fetched from the store. */
	#draftTexts = new Map<string, { index: number; text: string }>();
	/** Stored histories written into their pane after the save that recorded them. */
	readonly #applied = new Map<number, string>();
	/** What each stored history and draft takes in the stored text, by its stored index. */
	#historyBytes: readonly number[] = [];
	#draftBytes: readonly (number | null)[] = [];

	/** The checkpoint of the session the store holds, when the page knows what it holds. */
	get base(): string | null {
		return this.#base;
	}

	/** A save went through (or a restore came from the store): `saved.base` is what it holds now. */
	record(saved: SavedSession): void {
		this.#base = saved.base;
		this.#histories = new Map();
		saved.histories.forEach(({ id, read }, index) => {
			this.#histories.set(id, { index, read });
			if (read !== null) this.#applied.delete(id);
		});
		this.#historyBytes = saved.histories.map((h) => h.bytes);
		this.#draftBytes = saved.drafts.map((d) => d.bytes);
		this.#drafts = new Map();
		this.#storedDrafts = new Map();
		this.#draftTexts = new Map();
		saved.drafts.forEach(({ path, version, stored }, index) => {
			if (stored && !this.#storedDrafts.has(path)) this.#storedDrafts.set(path, index);
			if (version !== null && !this.#drafts.has(path)) this.#drafts.set(path, { index, version });
		});
	}

	/**
	 * A restore came from the store's session `base`, its tabs with the drafts it holds (`stored`:
	 * one left in the store, taking `bytes` there as JSON); its terminals follow as they are made,
	 * each stored history taking `historyBytes` (by its index) there.
	 */
	restored(
		base: string,
		tabs: readonly { path: string; draft: string | null; stored?: boolean; bytes?: number | null }[],
		historyBytes: readonly number[] = []
	): void {
		this.record({
			base,
			histories: [],
			drafts: tabs.map(({ path, stored, draft, bytes }) => ({
				path,
				version: null,
				stored,
				bytes: draft !== null ? jsonStringBytes(draft) : (bytes ?? null)
			}))
		});
		this.#historyBytes = historyBytes;
		tabs.forEach(({ path, draft }, index) => {
			if (draft !== null && !this.#draftTexts.has(path)) this.#draftTexts.set(path, { index, text: draft });
		});
	}

	/**
	 * What the stored history at `index` takes in the stored text as JSON; when the store did not
	 * say, as much as its length could (a session stored by an earlier version).
	 */
	historyBytes(index: number): number {
		return this.#historyBytes[index] ?? unknownJsonBytes(MAX_HISTORY_BYTES);
	}

	/** What the stored draft at `index` takes in the stored text as JSON (as much as it could, when not known). */
	draftBytes(index: number): number {
		return this.#draftBytes[index] ?? unknownJsonBytes(MAX_DRAFT_BYTES);
	}

	/** The tab stored under `from` is stored under `to` now (it moved): its stored draft goes with it. */
	moveDraft(from: string, to: string): void {
		for (const map of [this.#drafts, this.#storedDrafts, this.#draftTexts] as Map<string, unknown>[]) {
			if (!map.has(from) || map.has(to)) continue;
			map.set(to, map.get(from));
			map.delete(from);
		}
	}

	/** The draft the store holds for `path` came from it as `text`. */
	fetchedDraft(path: string, text: string): void {
		const index = this.storedDraftIndex(path);
		if (index !== null) this.#draftTexts.set(path, { index, text });
	}

	/** A restored terminal made for the stored one at `index`, its history not read yet. */
	restoredTerminal(id: number, index: number): void {
		this.#histories.set(id, { index, read: null });
	}

	/** The store may hold something else (a save failed): the next save sends everything. */
	forget(): void {
		this.#base = null;
		this.#historyBytes = [];
		this.#draftBytes = [];
		this.#histories.clear();
		this.#drafts.clear();
		this.#storedDrafts.clear();
		this.#draftTexts.clear();
	}

	/** A restored terminal now holds `text`, its stored history. */
	applied(id: number, text: string): void {
		this.#applied.set(id, text);
	}

	/** A closed terminal's stored text is not kept. */
	drop(id: number): void {
		this.#applied.delete(id);
	}

	/** The stored index of terminal `id`, known whether or not its history was read. */
	indexOf(id: number): number | null {
		return this.#base === null ? null : (this.#histories.get(id)?.index ?? null);
	}

	/** The stored history of `id` with the text it was read as, when that is known. */
	historyOf(id: number): { index: number; read: string } | null {
		const found = this.#base === null ? undefined : this.#histories.get(id);
		const read = found?.read ?? this.#applied.get(id) ?? null;
		return found && read !== null ? { index: found.index, read } : null;
	}

	/** The stored index of the tab at `path` when the store holds its draft and the page never fetched it. */
	storedDraftIndex(path: string): number | null {
		return this.#base === null ? null : (this.#storedDrafts.get(path) ?? null);
	}

	/** The stored draft of the tab at `path` when the page knows it by its text alone (restored or fetched). */
	draftText(path: string): { index: number; text: string } | null {
		return this.#base === null ? null : (this.#draftTexts.get(path) ?? null);
	}

	/**
	 * The stored index of the tab at `path` when its stored draft is the text of document version
	 * `version`: the same version is the same text, told without reading either.
	 */
	draftIndex(path: string, version: object): number | null {
		const found = this.#base === null ? undefined : this.#drafts.get(path);
		return found && found.version === version ? found.index : null;
	}
}
