import { describe, expect, it } from 'vitest';
import type { ReadArgs, TranscriptChunk } from './transcriptFeed.svelte';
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
});
