import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fixtureLines, TranscriptFiles } from './fixtures/transcriptFiles';
import { TranscriptFeed, type ReadArgs, type TranscriptChunk } from './transcriptFeed.svelte';
import type { Item } from './transcriptItems';
import { createTranscriptModel, ingestTranscriptLines } from './transcriptModel';

const ID = '0123abcd-0000-4000-8000-00000000beef';
const userLine = (text: string) => JSON.stringify({ type: 'user', message: { content: text } });

function chunk(over: Partial<TranscriptChunk> = {}): TranscriptChunk {
	return { found: true, path: '/t.jsonl', offset: 0, size: 0, lines: [], reset: false, truncated: false, ...over };
}

/** A read whose answers the test hands out one by one, keeping every call's arguments. */
function scriptedRead() {
	const calls: ReadArgs[] = [];
	const waiting: { resolve: (c: TranscriptChunk | null) => void; reject: (e: unknown) => void }[] = [];
	const read = (args: ReadArgs) => {
		calls.push(args);
		return new Promise<TranscriptChunk | null>((resolve, reject) => waiting.push({ resolve, reject }));
	};
	const answer = async (value: TranscriptChunk | null | Error) => {
		const next = waiting.shift();
		if (!next) throw new Error('no read is waiting');
		if (value instanceof Error) next.reject('transport');
		else next.resolve(value);
		await vi.advanceTimersByTimeAsync(0);
	};
	return { calls, read, answer, waiting };
}

function makeFeed(busy = false, painted?: () => Promise<void>) {
	const r = scriptedRead();
	const unavailable = vi.fn();
	const appended: number[] = [];
	const feed = new TranscriptFeed({
		read: r.read,
		busy: () => busy,
		onUnavailable: unavailable,
		onAppend: (_items, from) => appended.push(from),
		painted
	});
	return { feed, unavailable, appended, ...r };
}

beforeEach(() => {
	vi.useFakeTimers();
});
afterEach(() => {
	vi.useRealTimers();
});

describe('transcript feed', () => {
	it('reads at once, then on the idle or busy cadence, passing back the offset', async () => {
		for (const [busy, readsIn2400] of [
			[false, 2],
			[true, 4]
		] as const) {
			const f = makeFeed(busy);
			f.feed.follow('claude', ID, '/p');
			expect(f.calls).toEqual([{ agent: 'claude', sessionId: ID, cwd: '/p', offset: null }]);
			await f.answer(chunk({ offset: 40, reset: true, lines: [userLine('hi')] }));
			expect(f.feed.items.map((i) => i.kind)).toEqual(['user']);
			for (let t = 0; t < 8; t++) {
				await vi.advanceTimersByTimeAsync(300);
				if (f.waiting.length) await f.answer(chunk({ offset: 40 }));
			}
			expect(f.calls.length - 1).toBe(readsIn2400);
			expect(f.calls.at(-1)?.offset).toBe(40);
			f.feed.stop();
		}
	});

	it('reads again at once while chunks come back truncated', async () => {
		const f = makeFeed();
		f.feed.follow('codex', ID, null);
		await f.answer(chunk({ offset: 10, reset: true, truncated: true, lines: [userLine('a')] }));
		expect(f.calls.map((c) => c.offset)).toEqual([null, 10]);
		await f.answer(chunk({ offset: 20, truncated: false }));
		expect(f.calls).toHaveLength(2);
		expect(f.calls[0].cwd).toBe('');
	});

	it('rebuilds from a reset chunk alone', async () => {
		const f = makeFeed(true);
		f.feed.follow('claude', ID, '/p');
		await f.answer(chunk({ offset: 50, reset: true, lines: [userLine('old one'), userLine('old two')] }));
		const before = f.feed.items;
		await vi.advanceTimersByTimeAsync(600);
		await f.answer(chunk({ offset: 12, reset: true, lines: [userLine('new')] }));
		expect(f.feed.items.map((i) => (i.kind === 'user' ? i.text : ''))).toEqual(['new']);
		expect(f.feed.items[0].id).toBe(before[0].id);
		expect(f.appended).toEqual([0, 0]);
	});

	it('gives up at a null answer and stops polling', async () => {
		const f = makeFeed();
		f.feed.follow('claude', ID, '/p');
		await f.answer(null);
		expect(f.unavailable).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(5000);
		expect(f.calls).toHaveLength(1);
		expect(f.feed.following).toBe(false);
	});

	it('gives up after eight failures in a row, not after seven and a success', async () => {
		const f = makeFeed(true);
		f.feed.follow('claude', ID, '/p');
		const fail = async (n: number) => {
			for (let i = 0; i < n; i++) {
				if (!f.waiting.length) await vi.advanceTimersByTimeAsync(600);
				await f.answer(new Error());
			}
		};
		await fail(7);
		await vi.advanceTimersByTimeAsync(600);
		await f.answer(chunk({ found: false }));
		await fail(7);
		expect(f.unavailable).not.toHaveBeenCalled();
		await fail(1);
		expect(f.unavailable).toHaveBeenCalledTimes(1);
		expect(f.feed.following).toBe(false);
	});

	it('skips ticks while a read is in flight', async () => {
		const f = makeFeed(true);
		f.feed.follow('claude', ID, '/p');
		await vi.advanceTimersByTimeAsync(3000);
		expect(f.calls).toHaveLength(1);
	});

	it('drops the answer of a session it no longer follows', async () => {
		const f = makeFeed();
		f.feed.follow('claude', ID, '/a');
		f.feed.follow('claude', ID, '/b');
		expect(f.calls.map((c) => c.cwd)).toEqual(['/a', '/b']);
		// The second read answers first; the first one's late answer must not land.
		const [first, second] = f.waiting.splice(0, 2);
		second.resolve(chunk({ offset: 5, reset: true, lines: [userLine('from b')] }));
		await vi.advanceTimersByTimeAsync(0);
		first.resolve(chunk({ offset: 99, reset: true, lines: [userLine('from a')] }));
		await vi.advanceTimersByTimeAsync(1300);
		expect(f.feed.items.map((i) => (i.kind === 'user' ? i.text : ''))).toEqual(['from b']);
		expect(f.calls.at(-1)).toMatchObject({ cwd: '/b', offset: 5 });
	});

	it('does nothing without a session id and keeps following the same session', async () => {
		const f = makeFeed();
		f.feed.follow('claude', null, '/p');
		await vi.advanceTimersByTimeAsync(2000);
		expect(f.calls).toHaveLength(0);
		f.feed.follow('claude', ID, '/p');
		f.feed.follow('claude', ID, '/p');
		expect(f.calls).toHaveLength(1);
	});

	it('shows a completed call as a new item copy', async () => {
		const f = makeFeed(true);
		f.feed.follow('claude', ID, '/p');
		const use = { type: 'assistant', message: { content: [{ type: 'tool_use', id: 'c1', name: 'Bash', input: { command: 'ls' } }] } };
		const result = { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'c1', content: 'a' }] } };
		await f.answer(chunk({ offset: 1, reset: true, lines: [JSON.stringify(use)] }));
		const pendingRun = f.feed.items[0];
		expect(f.feed.openCalls).toBe(1);
		await vi.advanceTimersByTimeAsync(600);
		await f.answer(chunk({ offset: 2, lines: [JSON.stringify(result)] }));
		expect(f.feed.items[0]).not.toBe(pendingRun);
		expect(f.feed.items[0]).toMatchObject({ kind: 'run', done: true, ok: true, output: 'a' });
		expect(f.feed.openCalls).toBe(0);
	});

	it('shows an edit its later result refused as a new item copy', async () => {
		const f = makeFeed(true);
		f.feed.follow('claude', ID, '/p');
		const use = {
			type: 'assistant',
			message: {
				content: [{ type: 'tool_use', id: 'e1', name: 'Edit', input: { file_path: '/p/a.py', old_string: 'x', new_string: 'y' } }]
			}
		};
		const result = {
			type: 'user',
			message: { content: [{ type: 'tool_result', tool_use_id: 'e1', content: 'String to replace not found in file.', is_error: true }] }
		};
		await f.answer(chunk({ offset: 1, reset: true, lines: [JSON.stringify(use)] }));
		const edit = f.feed.items[0];
		await vi.advanceTimersByTimeAsync(600);
		await f.answer(chunk({ offset: 2, lines: [JSON.stringify(result)] }));
		expect(f.feed.items[0]).not.toBe(edit);
		expect(f.feed.items[0]).toMatchObject({ kind: 'change', failed: true, output: 'String to replace not found in file.' });
		expect(f.feed.changedFrom).toBe(0);
	});

	it('shows the end of a long first read at once and the whole once that is painted; reads wait for it', async () => {
		let paint = () => {};
		const f = makeFeed(true, () => new Promise<void>((r) => (paint = r)));
		f.feed.follow('claude', ID, '/p');
		const lines = Array.from({ length: 1500 }, (_, i) => userLine(`m${i}`));
		await f.answer(chunk({ offset: 1500, reset: true, truncated: true, lines }));
		const text = () => f.feed.items.map((i) => (i.kind === 'user' ? i.text : ''));
		expect(f.feed.loading).toBe(true);
		expect(text().length).toBeLessThan(500);
		expect(text().at(-1)).toBe('m1499');
		const end = f.feed.items.at(-1);
		// Neither the truncated chunk's follow-up nor the timer reads before the whole is in.
		await vi.advanceTimersByTimeAsync(100);
		expect(f.calls).toHaveLength(1);
		expect(f.appended).toEqual([]);
		paint();
		await vi.advanceTimersByTimeAsync(0);
		expect(f.feed.loading).toBe(false);
		expect(text()).toEqual(lines.map((_, i) => `m${i}`));
		expect(f.feed.items.at(-1)).toBe(end);
		expect(f.appended).toEqual([0]);
		expect(f.calls.map((c) => c.offset)).toEqual([null, 1500]);
	});

	it('takes the earlier lines in without a painted frame after a while (a hidden window paints none)', async () => {
		const f = makeFeed(true, () => new Promise<void>(() => {}));
		f.feed.follow('claude', ID, '/p');
		await f.answer(chunk({ offset: 9, reset: true, lines: Array.from({ length: 1500 }, (_, i) => userLine(`m${i}`)) }));
		expect(f.feed.loading).toBe(true);
		await vi.advanceTimersByTimeAsync(200);
		expect(f.feed.loading).toBe(false);
		expect(f.feed.items).toHaveLength(1500);
	});

	it('drops the earlier lines of a session it stopped following', async () => {
		let paint = () => {};
		const f = makeFeed(true, () => new Promise<void>((r) => (paint = r)));
		f.feed.follow('claude', ID, '/a');
		await f.answer(chunk({ offset: 9, reset: true, lines: Array.from({ length: 1500 }, (_, i) => userLine(`a${i}`)) }));
		f.feed.follow('claude', ID, '/b');
		await f.answer(chunk({ offset: 5, reset: true, lines: [userLine('from b')] }));
		paint();
		await vi.advanceTimersByTimeAsync(400);
		expect(f.feed.items.map((i) => (i.kind === 'user' ? i.text : ''))).toEqual(['from b']);
		expect(f.feed.loading).toBe(false);
	});
});

const ownLines = (agent: string, name: string) =>
	readFileSync(join(import.meta.dirname, 'fixtures', agent, `${name}.jsonl`), 'utf8')
		.split('\n')
		.filter(Boolean);
// The real files these were cut from, when they are on this machine (they are not in the repository).
const WALK = '/work/shared/fixtures/transcripts/walk5';
const walkLines = (name: string) =>
	existsSync(join(WALK, name)) ? readFileSync(join(WALK, name), 'utf8').split('\n').filter(Boolean) : [];
/** The items but for their ids, which only have to be unique. */
const withoutIds = (items: readonly Item[]) => items.map(({ id: _id, ...rest }) => rest);

describe('the earlier part of a long transcript', () => {
	// Real conversations one after the other, so the file is many windows long.
	const claude = () => [
		...ownLines('claude', 'edits'),
		...fixtureLines('claude-asked-then-resumed.jsonl'),
		...walkLines('claude-2.1.347-failed-edits-rejections-ask.jsonl'),
		...fixtureLines('claude-after-clear.jsonl'),
		...walkLines('claude-2.1.351-failed-edit-ask-interrupted-on-resume.jsonl'),
		...ownLines('claude', 'edits')
	];
	// codex records are matched with their copies from anywhere earlier: no part has a record
	// another part's could be taken for (work.jsonl's edit and patch.jsonl's would be).
	const codex = () => [
		...fixtureLines('codex-before-new.jsonl'),
		...(walkLines('codex-0.177.3-failed-patch-approval-resume.jsonl').length
			? walkLines('codex-0.177.3-failed-patch-approval-resume.jsonl')
			: fixtureLines('codex-approval.jsonl')),
		...ownLines('codex', 'patch'),
		...ownLines('codex', 'compact'),
		...fixtureLines('codex-after-new.jsonl')
	];

	it.each([
		{ agent: 'claude', lines: claude, window: 16 * 1024 },
		{ agent: 'claude', lines: claude, window: 64 * 1024 },
		{ agent: 'codex', lines: codex, window: 24 * 1024 },
		{ agent: 'codex', lines: codex, window: 64 * 1024 }
	])('$agent, $window bytes at a time from the end: the parts join into the conversation read whole', async ({ agent, lines, window }) => {
		const all = lines();
		const whole = createTranscriptModel();
		ingestTranscriptLines(whole, agent, all);
		const files = new TranscriptFiles(window);
		files.write(ID, all);
		const feed = new TranscriptFeed({ read: files.read, busy: () => false, onUnavailable: vi.fn(), painted: () => Promise.resolve() });
		feed.follow(agent, ID, '/p', false);
		await vi.advanceTimersByTimeAsync(0);
		expect(feed.hasEarlier).toBe(true);
		const shownFirst = feed.items;
		expect(shownFirst.length).toBeGreaterThan(0);
		let reads = 0;
		while (feed.hasEarlier && reads < 200) {
			await feed.readEarlier();
			await vi.advanceTimersByTimeAsync(0);
			reads += 1;
		}
		expect(feed.hasEarlier).toBe(false);
		expect(reads).toBeGreaterThan(1);
		expect(withoutIds(feed.items)).toEqual(withoutIds(whole.items));
		// What was shown stays the same objects, at the end.
		expect(feed.items.slice(-shownFirst.length)).toEqual(shownFirst);
		expect(feed.items.slice(-shownFirst.length).every((item, i) => item === shownFirst[i])).toBe(true);
		expect(new Set(feed.items.map((i) => i.id)).size).toBe(feed.items.length);
		// Each earlier read named the file and where the lines held begin.
		const earlier = files.calls.filter((c) => c.before !== undefined);
		expect(earlier).toHaveLength(reads);
		expect(earlier.every((c) => c.path === TranscriptFiles.pathOf(ID))).toBe(true);
		// Lines appended after the joins go on at the end.
		files.append(
			ID,
			ownLines('claude', 'edits')
				.slice(0, 1)
				.map((l) => (agent === 'claude' ? l : codexUser('one more')))
		);
		await feed.poll(true);
		expect(feed.items.at(-1)).toMatchObject({ kind: 'user', text: agent === 'claude' ? 'fix the readme' : 'one more' });
	});

	it('a file rewritten since reads its end afresh', async () => {
		const files = new TranscriptFiles(4 * 1024);
		files.write(ID, ownLines('claude', 'edits').concat(ownLines('claude', 'edits')));
		const feed = new TranscriptFeed({ read: files.read, busy: () => false, onUnavailable: vi.fn(), painted: () => Promise.resolve() });
		feed.follow('claude', ID, '/p', false);
		await vi.advanceTimersByTimeAsync(0);
		expect(feed.hasEarlier).toBe(true);
		files.write(ID, [userLine('short now')]);
		await feed.readEarlier();
		expect(feed.items.map((i) => i.kind === 'user' && i.text)).toEqual(['short now']);
		expect(feed.hasEarlier).toBe(false);
	});
});

function codexUser(text: string): string {
	return JSON.stringify({
		timestamp: '2026-12-18T00:00:00.000Z',
		type: 'response_item',
		payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text }] }
	});
}
