// Saving the session: a save reads every terminal's history and every dirty tab's draft in slices
// of the page's time, builds the payload, encodes it in pieces kept from one save to the next, and
// sends only what changed since the store's copy. Saves run one at a time; one asked for while
// another waits is that one.
import type { OnDisk } from '../editor/diskTexts';
import type { TabDocuments } from '../editor/tabDocuments';
import type { Tabs } from '../editor/tabs.svelte';
import { translate } from '../i18n/i18n.svelte';
import { NOT_IMPLEMENTED } from '../ipc/errors';
import type { Layout } from '../layout/layout.svelte';
import type { Projects } from '../projects/projects.svelte';
import type { TabRecord } from '../projects/types';
import type { Pause } from '../terminal/bufferText';
import type { Sessions } from '../terminal/sessions.svelte';
import { showAttentionToast } from '../toast/toasts.svelte';
import {
	MAX_HISTORY_BYTES,
	MAX_PROJECTS,
	buildSessionPayload,
	draftsOverBudget,
	payloadBytesWithoutDrafts,
	storableHistory,
	storedPath,
	tabsToStore,
	wellFormed,
	type BuiltPayload,
	type OversizedDraft,
	type SizedDraft,
	type UnkeptDraft
} from './payload';
import { DraftJson, StretchMemo, TextMemo, eachPayloadPart, jsonInSlices, payloadPieces } from './payloadText';
import type { RestoredTerminals } from './restoredTerminals.svelte';
import { historyPart, type SavedSession, type SentHistory, type StoredParts } from './storedParts';
import { jsonStringBytes } from '../text/utf8';
import { mark, measure } from './timeline';
import { PART_CHARS, SLICE_MS } from './timings';
import { Uploads, type StoredRefs } from './upload';

/** A terminal's history as one save read it (null: still the stored one, not read) and what it sends. */
interface ReadHistory {
	read: string | null;
	sent: SentHistory;
}

/** A draft's JSON text in pieces, and what they take joined (in UTF-8 bytes, quotes included). */
interface DraftPieces {
	json: readonly string[];
	bytes: number;
}

/**
 * A dirty tab's draft as one save read it: its document's version and the draft's JSON text in
 * pieces (null: over the limit), or `from`, the index of the stored draft of that same version.
 */
interface ReadDraft {
	name: string;
	version: object;
	json: DraftPieces | null;
	from: number | null;
}

/** The largest JSON text a stored history can take: every byte of it escaped as \u00XX. */
const MAX_HISTORY_JSON_BYTES = 6 * MAX_HISTORY_BYTES + 2;

/** A save's answer when the store refused to take parts from its copy. */
const RESEND = Symbol('resend');

/** What a save reads of the tabs: the list, each tab's text and what its file held. */
export interface SavedTabs extends Pick<Tabs, 'list' | 'activeId'> {
	readonly docs: Pick<TabDocuments, 'textOf' | 'version' | 'readStretches' | 'draftStored' | 'fetchDraft'>;
	readonly onDisk: Pick<OnDisk, 'baseOf'>;
}

export interface SessionSaveDeps {
	layout: Pick<Layout, 'values'>;
	projects: Pick<Projects, 'list' | 'activeId'>;
	tabs: SavedTabs;
	sessions: Pick<Sessions, 'sessionsOf' | 'activeSessionOf'>;
	terminals: Pick<RestoredTerminals, 'pending' | 'historyOf'>;
	/** What the store holds: a save sends only what changed since. */
	parts: StoredParts;
	/** Whether a save may run now: saving on, a store there, not quitting (unless forced). */
	mayStart: (force: boolean) => boolean;
	/** Settles once a restore has added everything: a save waits for it. */
	restored: () => Promise<void>;
	/** Which agent session runs in each terminal, asked before a save reads them. */
	refreshAgents: () => Promise<void>;
	/** The back end has no session store. */
	unavailable: () => void;
}

export class SessionSaver {
	#chain: Promise<unknown> = Promise.resolve();
	/** The save asked for that has not started yet. */
	#waiting: { force: boolean; run: Promise<string | null> } | null = null;
	readonly #uploads = new Uploads();
	/** A save failed and none has worked since: the person was told. */
	#failing = false;
	/** Tabs already told that their draft is too large, while it stays so. */
	#warnedDrafts = new Set<string>();
	/** Tabs already told that their draft did not fit in the session (past 40 tabs, or its size), while it stays so. */
	#warnedUnkept = new Set<string>();
	/** The dirty tabs whose draft the last save that went through did not keep, by id. */
	#unkept = new Map<string, UnkeptDraft>();
	/** Histories made storable and their JSON text, kept while they stay the same. */
	readonly #storable = new TextMemo(storableHistory);
	readonly #json = new TextMemo((text) => JSON.stringify(text));
	/** What each history's JSON text takes, kept while it stays the same. */
	readonly #jsonBytes = new TextMemo((text) => jsonStringBytes(text));
	/** Each draft's JSON pieces by its document's version, kept while it stays the same (made as read). */
	readonly #draftJson = new TextMemo<DraftPieces | null, object>(() => null);
	/** Each part of a dirty tab's text as a draft's JSON, by its key, kept from one save to the next. */
	readonly #stretchJson = new StretchMemo();
	/** The keys of each draft's parts by its document's version: a draft taken whole from `#draftJson` keeps its parts' encodings too. */
	readonly #draftKeys = new TextMemo<readonly object[], object>(() => []);
	readonly #deps: SessionSaveDeps;

	constructor(deps: SessionSaveDeps) {
		this.#deps = deps;
	}

	/**
	 * The dirty tabs whose edits the stored session does not hold (past the 40 tabs it keeps, too
	 * large, or beyond its size), as the last save that went through left them: a quit loses them.
	 */
	get unkept(): readonly UnkeptDraft[] {
		return [...this.#unkept.values()];
	}

	/**
	 * Saves the session and answers its checkpoint, or null (saving off, quitting without
	 * `force`, or a failure, which is shown: `#failed`). A save asked for while another
	 * runs starts after it; asked for while one already waits, it is that one (which reads the
	 * page when it starts, so it stores what both would have): saves of a large session queued
	 * behind a slow one would otherwise run back to back.
	 */
	saveSession(force = false): Promise<string | null> {
		const waiting = this.#waiting;
		if (waiting) {
			waiting.force ||= force;
			return waiting.run;
		}
		const next: { force: boolean; run: Promise<string | null> } = { force, run: Promise.resolve(null) };
		next.run = this.#chain.then(() => {
			this.#waiting = null;
			return this.#save(next.force);
		});
		this.#waiting = next;
		// The chain only orders the saves: a failure is the caller's, through `run`.
		this.#chain = next.run.catch(() => {});
		return next.run;
	}

	async #save(force: boolean): Promise<string | null> {
		// A save asked for while the restore still adds projects stores them too.
		await this.#deps.restored();
		if (!this.#deps.mayStart(force)) return null;
		mark('kivo-save-agents');
		await this.#deps.refreshAgents();
		measure('kivo-save-agents');
		const parts = this.#deps.parts.base !== null;
		const answer = await this.#saveOnce(force, parts);
		// The store did not take what it was to keep from its copy (another, or none): all of it goes.
		if (answer === RESEND) {
			this.#deps.parts.forget();
			const again = await this.#saveOnce(force, false);
			return again === RESEND ? null : again;
		}
		return answer;
	}

	/** One save; with `parts` it sends only what changed, and answers `RESEND` where the store refused that. */
	async #saveOnce(force: boolean, parts: boolean): Promise<string | null | typeof RESEND> {
		mark('kivo-save-read');
		let histories: Map<number, ReadHistory>;
		const drafts = new Map<string, ReadDraft>();
		const tabs = this.#deps.tabs;
		const stored = this.#deps.parts;
		try {
			// A draft the store kept back goes by its index; a save that sends everything fetches it.
			const unknown = tabs.list.some((t) => tabs.docs.draftStored(t.id) && (!parts || stored.storedDraftIndex(storedPath(t)!) === null));
			if (unknown) for (const tab of tabs.list) await tabs.docs.fetchDraft(tab.id);
			histories = await this.#readHistories(parts, drafts);
		} catch (error) {
			// A stored history that did not come back: saving without it would lose it.
			this.#failed(force, error);
			return null;
		} finally {
			measure('kivo-save-read');
		}
		const built = performance.now();
		mark('kivo-save-build');
		const sent = new Map([...histories].map(([id, h]) => [id, h.sent.text]));
		// The drafts read go in pieces, after the payload is built; a tab still dirty now and not
		// read (it became dirty meanwhile) gives its text here.
		const still = new Set<string>();
		const draftOf = (tab: TabRecord) => {
			if (!drafts.has(tab.id)) return tabs.docs.textOf(tab.id);
			still.add(tab.id);
			return null;
		};
		const { payload, oversizedDrafts, leftOut, tabIds, sessionIds } = this.buildPayload(sent, false, draftOf);
		const kept: StoredRefs = { histories: [], drafts: [] };
		const storedDraft = new Set(tabs.list.filter((t) => storedPath(t) !== null && tabs.docs.draftStored(t.id)).map((t) => t.id));
		const versions: (object | null)[] = payload.tabs.map(() => null);
		const draftJson = new Map<number, readonly string[]>();
		// What each stored part's JSON text takes: the histories' and drafts', for the payload's size.
		const historyBytes = sessionIds.map((id) => {
			const h = histories.get(id)?.sent;
			const bytes = h ? this.#jsonBytes.of(h.text) : 2;
			if (!h || h.from === null) return bytes;
			// Added to the stored one (cut to its limit by the store): at most both together.
			return Math.min(MAX_HISTORY_JSON_BYTES, stored.historyBytes(h.from) + bytes - 2);
		});
		const sized: SizedDraft[] = [];
		const draftBytes: (number | null)[] = payload.tabs.map(() => null);
		sessionIds.forEach((id, i) => {
			const from = histories.get(id)?.sent.from ?? null;
			if (from !== null) kept.histories.push(i, from);
		});
		const keptDrafts: [number, number][] = [];
		payload.tabs.forEach((tab, i) => {
			const id = tabIds[i];
			if (storedDraft.has(id)) {
				const from = stored.storedDraftIndex(tab.path);
				if (from !== null) {
					keptDrafts.push([i, from]);
					sized.push({ index: i, bytes: stored.draftBytes(from) });
				}
				return;
			}
			if (tab.draft !== null) return void sized.push({ index: i, bytes: this.#jsonBytes.of(tab.draft) });
			const read = still.has(id) ? drafts.get(id) : undefined;
			if (!read) return;
			if (read.from !== null) {
				keptDrafts.push([i, read.from]);
				sized.push({ index: i, bytes: stored.draftBytes(read.from) });
			} else if (read.json !== null) {
				draftJson.set(i, read.json.json);
				sized.push({ index: i, bytes: read.json.bytes });
			} else {
				// Left out for its size: the tab is stored as its file alone.
				delete tab.base;
				delete tab.conflict;
				return void oversizedDrafts.push({ id, path: tab.path, name: read.name });
			}
			versions[i] = read.version;
		});
		// Whatever does not fit in the stored session stays out of it, the tab stored as its file.
		const unkept = [...leftOut];
		const over = draftsOverBudget(
			payloadBytesWithoutDrafts(payload, (i) => historyBytes[i]),
			sized
		);
		for (const { index, bytes } of sized) {
			const tab = payload.tabs[index];
			if (!over.has(index)) {
				draftBytes[index] = bytes;
				continue;
			}
			tab.draft = null;
			delete tab.base;
			delete tab.conflict;
			draftJson.delete(index);
			versions[index] = null;
			storedDraft.delete(tabIds[index]);
			unkept.push({ id: tabIds[index], path: tab.path, name: tabs.list.find((t) => t.id === tabIds[index])?.name ?? tab.path });
		}
		for (const [i, from] of keptDrafts) if (!over.has(i)) kept.drafts.push(i, from);
		const saved: SavedSession = {
			base: '',
			histories: sessionIds.map((id, i) => ({ id, read: histories.get(id)?.read ?? null, bytes: historyBytes[i] })),
			drafts: payload.tabs.map((tab, i) => ({
				path: tab.path,
				version: versions[i],
				stored: storedDraft.has(tabIds[i]),
				bytes: draftBytes[i]
			}))
		};
		measure('kivo-save-build');
		// Building reads every draft, encoding writes every piece: two spans of page time, not one.
		if (performance.now() - built > SLICE_MS) await new Promise((resume) => setTimeout(resume, 0));
		const pieces = eachPayloadPart(
			payloadPieces(
				payload,
				(text) => this.#json.of(text),
				(i) => draftJson.get(i)
			),
			PART_CHARS
		);
		this.#storable.settle();
		this.#json.settle();
		this.#jsonBytes.settle();
		this.#draftJson.settle();
		this.#draftKeys.settle();
		this.#stretchJson.settle();
		this.#warnOversized(oversizedDrafts);
		const base = stored.base;
		const named = parts && base !== null && (kept.histories.length > 0 || kept.drafts.length > 0);
		mark('kivo-save-send');
		try {
			const checkpoint = await this.#uploads.send(pieces, named ? { base, ...kept } : null);
			if (checkpoint !== null) {
				stored.record({ ...saved, base: checkpoint });
				this.#keptOut([...oversizedDrafts, ...unkept], unkept);
			}
			this.#failing = false;
			return checkpoint;
		} catch (error) {
			if (named && error !== NOT_IMPLEMENTED) return RESEND;
			stored.forget();
			if (error === NOT_IMPLEMENTED) this.#deps.unavailable();
			else this.#failed(force, error);
			return null;
		} finally {
			measure('kivo-save-send');
		}
	}

	/**
	 * A save went through without the drafts of `all`: they count as unsaved at a quit. Those of
	 * `unkept` (past the 40 tabs, or beyond the session's size) are named in one toast, each only
	 * while it stays out; a draft too large on its own has its own toast (`#warnOversized`).
	 */
	#keptOut(all: readonly UnkeptDraft[], unkept: readonly UnkeptDraft[]): void {
		this.#unkept = new Map(all.map((d) => [d.id, d]));
		const fresh = unkept.filter((d) => !this.#warnedUnkept.has(d.id));
		this.#warnedUnkept = new Set(unkept.map((d) => d.id));
		if (fresh.length > 0) showAttentionToast(translate('draftsNotKept', { names: fresh.map((d) => `“${d.name}”`).join(', ') }));
	}

	/**
	 * A save that failed says so. A forced one (a quit's) always does, as the reason the window
	 * stays open; a background one once per run of failures, so a full disk is not silent while
	 * the person types and not a toast every few seconds either: the next failure after a save
	 * that worked tells it again. Saving goes on at its times either way.
	 */
	#failed(force: boolean, error: unknown): void {
		const reason = String(error);
		if (force) showAttentionToast(translate('sessionSaveFailed', { reason }));
		else if (!this.#failing) showAttentionToast(translate('sessionAutoSaveFailed', { reason }));
		this.#failing = true;
	}

	/**
	 * One toast for a tab whose draft is too large to keep, not one at every save while it stays
	 * so; once it is saved, closed or small enough, growing too large again tells it again.
	 */
	#warnOversized(oversized: readonly OversizedDraft[]): void {
		const now = new Set(oversized.map((d) => d.id));
		for (const { id, name } of oversized) {
			if (!this.#warnedDrafts.has(id)) showAttentionToast(translate('draftTooLarge', { name }));
		}
		this.#warnedDrafts = now;
	}

	/**
	 * The payload of the page's records with the terminals' histories read beforehand
	 * (`#readHistories`); `storable` tells whether they still need cutting. `draftOf` answers a
	 * dirty tab's draft in place of its editor's text.
	 */
	buildPayload(histories: ReadonlyMap<number, string>, storable = true, draftOf?: (tab: TabRecord) => string | null): BuiltPayload {
		const deps = this.#deps;
		return buildSessionPayload({
			now: Date.now(),
			projects: deps.projects.list.map((p) => ({
				id: p.id,
				root: p.root,
				sessions: deps.sessions.sessionsOf(p.id),
				activeSession: deps.sessions.activeSessionOf(p.id)
			})),
			activeProjectId: deps.projects.activeId,
			tabs: deps.tabs.list,
			activeTabId: deps.tabs.activeId,
			draftOf: draftOf ?? ((tab) => deps.tabs.docs.textOf(tab.id)),
			baseOf: (tab) => (tab.path === null ? null : deps.tabs.onDisk.baseOf(tab.path)),
			historyOf: (id) => histories.get(id) ?? '',
			storableHistory: storable ? (text) => this.#storable.of(text) : (text) => text,
			layout: deps.layout.values()
		});
	}

	/**
	 * Every stored terminal's history, read, cut and encoded in slices of the page's time with a
	 * pause between them, so a save of many long histories never holds the page: a terminal with
	 * no output since the last save costs nothing (the pane keeps its text, the memos the rest).
	 * With `parts`, what the store holds already is not sent again: a terminal still waiting for
	 * its stored history is not even fetched.
	 */
	async #readHistories(parts: boolean, drafts: Map<string, ReadDraft>): Promise<Map<number, ReadHistory>> {
		const out = new Map<number, ReadHistory>();
		let sliceStart = performance.now();
		const pause: Pause = () =>
			performance.now() - sliceStart > SLICE_MS
				? new Promise<void>((resume) => setTimeout(resume, 0)).then(() => void (sliceStart = performance.now()))
				: null;
		const tabs = this.#deps.tabs;
		// Only the tabs the session stores: past the 40 a dirty tab is not read for nothing.
		for (const tab of tabsToStore(tabs.list).kept) {
			const key = storedPath(tab);
			if (!tab.dirty || key === null) continue;
			// No version: no text in the page (a draft the store kept back goes by its index).
			const version = tabs.docs.version(tab.id);
			if (version === null) continue;
			let from = parts ? this.#deps.parts.draftIndex(key, version) : null;
			// A draft restored or fetched from the store is known by its text: compared as it is read.
			const stored = from === null && parts ? this.#deps.parts.draftText(key) : null;
			let json: DraftPieces | null = null;
			// However this save takes the draft, its parts' encodings stay for the next edit.
			if (this.#draftKeys.has(version)) for (const key of this.#draftKeys.of(version)) this.#stretchJson.get(key);
			if (from === null && stored === null && this.#draftJson.has(version)) json = this.#draftJson.of(version);
			else if (from === null) {
				// Encoded as it is read: the version read is the one asked for above (no await between).
				const encoded = new DraftJson(this.#stretchJson);
				let at = 0;
				let same = stored !== null;
				await tabs.docs.readStretches(tab.id, pause, (stretch) => {
					encoded.add(stretch);
					same &&= stored!.text.startsWith(stretch.text, at);
					at += stretch.length;
				});
				const pieces = encoded.done();
				json = pieces && { json: pieces, bytes: encoded.jsonBytes };
				this.#draftJson.set(version, json);
				this.#draftKeys.set(version, encoded.keys);
				if (same && at === stored!.text.length) from = stored!.index;
			}
			drafts.set(tab.id, { name: tab.name, version, json, from });
			await pause();
		}
		for (const project of this.#deps.projects.list.slice(0, MAX_PROJECTS)) {
			for (const s of this.#deps.sessions.sessionsOf(project.id)) {
				const index = parts ? this.#deps.parts.indexOf(s.id) : null;
				if (index !== null && this.#deps.terminals.pending.has(s.id)) {
					out.set(s.id, { read: null, sent: { text: '', from: index } });
					continue;
				}
				// Reading, cutting and encoding a long history are each a span of page time.
				const read = wellFormed(await this.#deps.terminals.historyOf(s.id, pause));
				await pause();
				const sent = historyPart(parts ? this.#deps.parts.historyOf(s.id) : null, read, (text) => this.#storable.of(text));
				await pause();
				await this.#encode(sent.text, pause);
				out.set(s.id, { read, sent });
			}
		}
		return out;
	}

	/** Makes the JSON text of a history or draft ready for the payload, a slice at a time when new. */
	async #encode(text: string, pause: Pause): Promise<void> {
		if (this.#json.has(text)) this.#json.of(text);
		else this.#json.set(text, await jsonInSlices(text, pause));
		await pause();
	}
}
