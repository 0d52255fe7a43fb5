import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { fixtureLines, TranscriptFiles } from './fixtures/transcriptFiles';
import type { ReadArgs, TranscriptChunk } from './transcriptFeed.svelte';
import type { Item } from './transcriptItems';
import { TurnWatch, type WatchedSession } from './turnWatch.svelte';

const ID = '0123abcd-0000-4000-8000-00000000beef';
const J = (v: unknown) => JSON.stringify(v);
const user = (text: string) => J({ type: 'user', message: { content: text } });
const say = (text: string) => J({ type: 'assistant', message: { content: [{ type: 'text', text }] } });
const chunk = (over: Partial<TranscriptChunk>): TranscriptChunk => ({
	found: true,
	path: '/t',
	offset: 0,
	size: 0,
	lines: [],
	reset: false,
	truncated: false,
	...over
});

/** A watch over `list`, whose transcript reads answer from `answers` in turn (the last one again). */
function watch(list: WatchedSession[], answers: (TranscriptChunk | null)[], unreadable: number[] = []) {
	const calls: ReadArgs[] = [];
	let clock = 1000;
	const w = new TurnWatch({
		sessions: () => list,
		readable: (id) => !unreadable.includes(id),
		read: async (args) => {
			calls.push(args);
			return answers.length > 1 ? answers.shift()! : answers[0];
		},
		now: () => clock
	});
	return { w, calls, tick: (ms: number) => (clock += ms) };
}
const claude = (over: Partial<WatchedSession> = {}): WatchedSession => ({
	id: 1,
	agent: 'claude',
	agentSessionId: ID,
	cwd: '/p',
	status: 'waiting',
	...over
});

describe('the turn watch', () => {
	it('reads a busy agent session on, from the offset it reached', async () => {
		const t = watch([claude()], [chunk({ reset: true, offset: 10, lines: [user('go')] }), chunk({ offset: 20, lines: [say('done')] })]);
		await t.w.sync();
		expect(t.w.turn(1)).toEqual({ phase: 'model', changedAt: 1000 });
		t.tick(5000);
		await t.w.sync();
		expect(t.w.turn(1)).toEqual({ phase: 'done', changedAt: 6000 });
		expect(t.calls.map((c) => c.offset)).toEqual([null, 10]);
		expect(t.calls[0]).toEqual({ agent: 'claude', sessionId: ID, cwd: '/p', offset: null });
	});

	// claude writes bookkeeping records and retries of failed requests while it waits for its model.
	it('keeps the time of the last change to the conversation through lines that change nothing', async () => {
		const noise = J({ type: 'system', subtype: 'api_error', retryInMs: 5000 });
		const t = watch(
			[claude()],
			[
				chunk({ reset: true, offset: 10, lines: [user('go')] }),
				chunk({ offset: 20, lines: [noise, J({ type: 'queue-operation' })] }),
				chunk({ offset: 20 })
			]
		);
		await t.w.sync();
		t.tick(8000);
		await t.w.sync();
		t.tick(8000);
		await t.w.sync();
		expect(t.w.turn(1)).toEqual({ phase: 'model', changedAt: 1000 });
	});

	it('reads on at once while chunks come back truncated', async () => {
		const t = watch(
			[claude()],
			[
				chunk({ reset: true, offset: 10, truncated: true, lines: [user('go')] }),
				chunk({ offset: 20, lines: [say('done')] }),
				chunk({ offset: 20 })
			]
		);
		await t.w.sync();
		expect(t.calls.map((c) => c.offset)).toEqual([null, 10]);
		expect(t.w.turn(1)?.phase).toBe('done');
	});

	it.each<{ name: string; session: WatchedSession; unreadable?: number[] }>([
		{ name: 'an idle terminal (no agent runs)', session: claude({ status: 'idle' }) },
		{ name: 'a shell', session: claude({ agent: null }) },
		{ name: 'grok', session: claude({ agent: 'grok' }) },
		{ name: 'an agent whose session is not known yet', session: claude({ agentSessionId: null }) },
		{ name: 'a conversation found unreadable', session: claude(), unreadable: [1] }
	])('reads nothing of $name', async ({ session, unreadable }) => {
		const t = watch([session], [chunk({ reset: true, lines: [user('go')] })], unreadable);
		await t.w.sync();
		expect(t.calls).toEqual([]);
		expect(t.w.turn(1)).toBeNull();
	});

	it('forgets a session whose terminal went idle, and one with no transcript here', async () => {
		const list = [claude(), claude({ id: 2, agent: 'codex' })];
		const t = watch(list, [chunk({ reset: true, offset: 5, lines: [user('go')] })]);
		await t.w.sync();
		expect(t.w.turn(1)?.phase).toBe('model');
		list[0] = { ...list[0], status: 'idle' };
		await t.w.sync();
		expect(t.w.turn(1)).toBeNull();
		const none = watch([claude()], [null, chunk({ reset: true, lines: [user('go')] })]);
		await none.w.sync();
		await none.w.sync();
		expect(none.calls).toHaveLength(1);
		expect(none.w.turn(1)).toBeNull();
	});

	it('starts over when the terminal runs another agent session', async () => {
		const list = [claude()];
		const t = watch(list, [
			chunk({ reset: true, offset: 10, lines: [user('go')] }),
			chunk({ reset: true, offset: 4, lines: [user('new'), say('hi')] })
		]);
		await t.w.sync();
		list[0] = { ...list[0], agentSessionId: ID.replace('beef', 'cafe') };
		await t.w.sync();
		expect(t.calls.map((c) => [c.sessionId.slice(-4), c.offset])).toEqual([
			['beef', null],
			['cafe', null]
		]);
		expect(t.w.turn(1)?.phase).toBe('done');
	});

	it("reads a session under the folder its agent names, not the terminal's", async () => {
		const t = watch([claude({ agentCwd: '/p/sub' })], [chunk({ reset: true, offset: 10, lines: [user('go')] })]);
		await t.w.sync();
		expect(t.calls[0].cwd).toBe('/p/sub');
	});
});

const OLD = ID;
const NEW = ID.replace('beef', 'cafe');
const texts = (items: readonly Item[]) => items.flatMap((i) => (i.kind === 'user' || i.kind === 'say' ? [i.text] : []));
const claudeLines = (name: string) =>
	readFileSync(join(import.meta.dirname, 'fixtures', 'claude', `${name}.jsonl`), 'utf8')
		.split('\n')
		.filter(Boolean);

describe('one reader per transcript', () => {
	/** A watch over real transcripts served as the back end serves them; the session's view shows when `shown`. */
	function overFiles(session: WatchedSession) {
		vi.useFakeTimers();
		const files = new TranscriptFiles();
		const list = [session];
		const w = new TurnWatch({ sessions: () => list, readable: () => true, read: files.read, painted: () => Promise.resolve() });
		const view = { busy: () => false, onAppend: vi.fn() };
		return { files, list, w, view, settle: () => vi.advanceTimersByTimeAsync(0) };
	}

	it("feeds the view on screen and the turn, reading on the view's cadence only, and the file it was told about", async () => {
		try {
			const t = overFiles(claude());
			t.files.write(OLD, claudeLines('edits').slice(0, 1));
			const feed = t.w.show(1, t.view);
			t.w.setVisible(1, true);
			await t.settle();
			expect(texts(feed.items)).toEqual(['fix the readme']);
			expect(t.w.turn(1)?.phase).toBe('model');
			const reads = t.files.calls.length;
			// The passes leave a shown reader to the view's cadence.
			await t.w.sync();
			await t.w.sync();
			expect(t.files.calls).toHaveLength(reads);
			t.files.append(OLD, claudeLines('edits').slice(1));
			await vi.advanceTimersByTimeAsync(1500);
			expect(texts(feed.items).at(-1)).toBe('The readme says hello, world.');
			expect(t.w.turn(1)?.phase).toBe('done');
			// Every read after the first names the file the first answer named.
			const [first, ...later] = t.files.calls;
			expect(first.path).toBeUndefined();
			expect(later.length).toBeGreaterThan(0);
			expect(later.every((c) => c.path === TranscriptFiles.pathOf(OLD))).toBe(true);
			// Behind the terminal, the same reader goes on with the passes: its turn is not read afresh.
			t.w.setVisible(1, false);
			const before = t.files.calls.length;
			await vi.advanceTimersByTimeAsync(3000);
			expect(t.files.calls).toHaveLength(before);
			await t.w.sync();
			const end = Buffer.byteLength(claudeLines('edits').join('\n') + '\n');
			expect(t.files.calls.slice(before).map((c) => c.offset)).toEqual([end]);
			expect(feed.items.length).toBeGreaterThan(1);
		} finally {
			vi.useRealTimers();
		}
	});

	it('a view mounted behind the terminal is fed by the passes alone, and kept while its session is idle', async () => {
		try {
			const t = overFiles(claude());
			t.files.write(OLD, claudeLines('edits').slice(0, 1));
			const feed = t.w.show(1, t.view);
			t.w.setVisible(1, false);
			await t.settle();
			expect(texts(feed.items)).toEqual(['fix the readme']);
			const reads = t.files.calls.length;
			t.files.append(OLD, claudeLines('edits').slice(1));
			await vi.advanceTimersByTimeAsync(3000);
			expect(t.files.calls).toHaveLength(reads);
			await t.w.sync();
			expect(t.files.calls).toHaveLength(reads + 1);
			expect(texts(feed.items).at(-1)).toBe('The readme says hello, world.');
			// Its terminal idle, the passes leave it; the view keeps what it shows.
			t.list[0] = { ...t.list[0], status: 'idle' };
			await t.w.sync();
			await t.w.sync();
			expect(t.files.calls).toHaveLength(reads + 1);
			expect(t.w.turn(1)?.phase).toBe('done');
			// Gone, it is forgotten with its idle session.
			t.w.hide(1, feed);
			await t.w.sync();
			expect(t.w.turn(1)).toBeNull();
		} finally {
			vi.useRealTimers();
		}
	});

	// The agent's own files name a new session in the same process (claude's /clear, codex's /new):
	// the record follows (AgentRefresh), and the reader, on screen or not, reads the new transcript.
	it.each([
		{
			agent: 'claude',
			before: () => claudeLines('edits'),
			after: () => fixtureLines('claude-after-clear.jsonl'),
			old: 'fix the readme',
			fresh: ['hello after clear two']
		},
		{
			agent: 'codex',
			before: () => fixtureLines('codex-before-new.jsonl'),
			after: () => fixtureLines('codex-after-new.jsonl'),
			old: 'hello trial',
			fresh: ['hello in new chat']
		}
	])('$agent: a new conversation of the same process is followed, shown or not', async ({ agent, before, after, old, fresh }) => {
		for (const shown of [false, true]) {
			try {
				const t = overFiles(claude({ agent }));
				t.files.write(OLD, before());
				t.files.write(NEW, after());
				const feed = shown ? t.w.show(1, t.view) : null;
				if (shown) t.w.setVisible(1, true);
				await t.w.sync();
				await t.settle();
				const itemsNow = () => (feed ?? { items: [] as readonly Item[] }).items;
				if (feed) expect(texts(itemsNow()).join('|')).toContain(old);
				t.list[0] = { ...t.list[0], agentSessionId: NEW };
				await t.w.sync();
				await t.settle();
				// Read afresh from its end, then on from there in the file that first read named.
				expect(t.files.calls.find((c) => c.sessionId === NEW)).toEqual({ agent, sessionId: NEW, cwd: '/p', offset: null });
				if (shown) await vi.advanceTimersByTimeAsync(1500);
				else await t.w.sync();
				const last = t.files.calls.at(-1)!;
				expect([last.sessionId, last.path]).toEqual([NEW, TranscriptFiles.pathOf(NEW)]);
				expect(t.w.turn(1)?.phase).toBe('done');
				if (feed) {
					const now = texts(itemsNow());
					expect(now.filter((x) => x.startsWith('hello'))).toEqual(fresh);
					expect(now.join('|')).not.toContain(old);
				}
			} finally {
				vi.useRealTimers();
			}
		}
	});
});
