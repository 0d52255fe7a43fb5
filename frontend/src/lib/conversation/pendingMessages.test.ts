import { describe, expect, it } from 'vitest';
import { PendingMessages } from './pendingMessages';
import type { Item } from './transcriptModel';

const SENT = Date.UTC(2026, 0, 5, 10, 0, 0);
const user = (id: string, text: string, at: number | null): Item => ({
	id,
	kind: 'user',
	text,
	at: at === null ? null : new Date(at).toISOString(),
	run: 1
});

describe('pending messages', () => {
	it.each<{ name: string; before: Item[]; after: Item[]; left: string[] }>([
		{ name: 'its copy settles it', before: [], after: [user('i1', 'yes', SENT + 200)], left: [] },
		{
			name: 'an older same text shown before the send does not',
			before: [user('i1', 'yes', SENT - 60_000)],
			after: [user('i1', 'yes', SENT - 60_000)],
			left: ['yes']
		},
		{
			name: 'an older same text first read after the send does not (by its time)',
			before: [],
			after: [user('i1', 'yes', SENT - 60_000)],
			left: ['yes']
		},
		{
			name: 'the new copy after an older one does',
			before: [user('i1', 'yes', SENT - 60_000)],
			after: [user('i1', 'yes', SENT - 60_000), user('i2', 'yes', SENT + 300)],
			left: []
		},
		{ name: 'a copy without a time that arrived after the send does', before: [], after: [user('i1', ' yes ', null)], left: [] },
		{ name: 'another text does not', before: [], after: [user('i1', 'no', SENT + 200)], left: ['yes'] }
	])('$name', ({ before, after, left }) => {
		const p = new PendingMessages();
		p.add('yes', SENT, before);
		p.settle(after);
		expect(p.list.map((m) => m.text)).toEqual(left);
	});

	it('one copy settles one of two equal messages', () => {
		const p = new PendingMessages();
		p.add('continue', SENT, []);
		p.add('continue', SENT + 10, []);
		p.settle([user('i1', 'continue', SENT + 100)]);
		expect(p.list).toHaveLength(1);
		p.settle([user('i1', 'continue', SENT + 100)]);
		expect(p.list).toHaveLength(1);
		p.settle([user('i1', 'continue', SENT + 100), user('i2', 'continue', SENT + 400)]);
		expect(p.list).toHaveLength(0);
	});
});
