import { describe, expect, test } from 'vitest';
import { MAX_HISTORY_BYTES, storableHistory } from './payload';
import { StoredParts, historyPart } from './storedParts';

describe('historyPart', () => {
	const long = 'x'.repeat(MAX_HISTORY_BYTES);
	test.each([
		{ what: 'nothing stored', stored: null, read: 'ls\nout', sent: { text: 'ls\nout', from: null } },
		{ what: 'unchanged', stored: { index: 3, read: 'ls\nout' }, read: 'ls\nout', sent: { text: '', from: 3 } },
		{ what: 'grown', stored: { index: 0, read: 'ls\nout' }, read: 'ls\nout\n$ pwd', sent: { text: '\n$ pwd', from: 0 } },
		{ what: 'grown from empty', stored: { index: 1, read: '' }, read: '$ ', sent: { text: '$ ', from: 1 } },
		// A cleared screen or a line redrawn: the stored text is no start of it.
		{ what: 'changed', stored: { index: 0, read: 'ls\nout' }, read: 'ls\nou', sent: { text: 'ls\nou', from: null } },
		// What was added fills the limit alone: the history goes cut, with nothing of the stored one.
		{
			what: 'grown past the limit',
			stored: { index: 0, read: 'a' },
			read: `a${long}b`,
			sent: { text: storableHistory(`a${long}b`), from: null }
		},
		{ what: 'grown to just under it', stored: { index: 2, read: 'a' }, read: `a${long.slice(1)}`, sent: { text: long.slice(1), from: 2 } }
	])('$what', ({ stored, read, sent }) => {
		expect(historyPart(stored, read, storableHistory)).toEqual(sent);
	});
});

describe('StoredParts', () => {
	test('knows what the store holds after a restore and after each save, and nothing after a failure', () => {
		const parts = new StoredParts();
		expect(parts.indexOf(7)).toBeNull();
		// Document versions: the same object is the same text.
		const [draftB, edited, other] = [{}, {}, {}];
		parts.restored('v1-a', [
			{ path: '/p/a', draft: null },
			{ path: '/p/b', draft: 'draft b' },
			{ path: '/p/c', draft: null, stored: true }
		]);
		parts.restoredTerminal(7, 4);
		expect(parts.base).toBe('v1-a');
		// Restored but not in its pane yet: its index is known, its text is not.
		expect(parts.indexOf(7)).toBe(4);
		expect(parts.historyOf(7)).toBeNull();
		parts.applied(7, 'stored');
		expect(parts.historyOf(7)).toEqual({ index: 4, read: 'stored' });
		// A restored draft is known by its text, one left in the store by its index until fetched.
		expect(parts.draftText('/p/b')).toEqual({ index: 1, text: 'draft b' });
		expect(parts.draftText('/p/a')).toBeNull();
		expect(parts.storedDraftIndex('/p/c')).toBe(2);
		expect(parts.draftText('/p/c')).toBeNull();
		parts.fetchedDraft('/p/c', 'draft c');
		parts.fetchedDraft('/p/a', 'not in the store');
		expect(parts.draftText('/p/c')).toEqual({ index: 2, text: 'draft c' });
		expect(parts.draftText('/p/a')).toBeNull();
		expect(parts.draftIndex('/p/b', draftB)).toBeNull();

		// A save that stored terminal 7 while it still waited keeps the text it was applied with.
		parts.record({
			base: 'v1-b',
			histories: [
				{ id: 9, read: 'nine', bytes: 6 },
				{ id: 7, read: null, bytes: 8 }
			],
			drafts: [
				{ path: '/p/b', version: edited, bytes: 12 },
				{ path: '/p/a', version: null, bytes: null }
			]
		});
		expect(parts.historyOf(7)).toEqual({ index: 1, read: 'stored' });
		expect(parts.historyOf(9)).toEqual({ index: 0, read: 'nine' });
		expect(parts.draftIndex('/p/b', edited)).toBe(0);
		expect(parts.draftIndex('/p/b', draftB)).toBeNull();
		expect(parts.draftIndex('/p/a', other)).toBeNull();
		// What each part takes in the stored text, by its stored index.
		expect([parts.historyBytes(0), parts.historyBytes(1), parts.draftBytes(0)]).toEqual([6, 8, 12]);
		// A tab that moves takes its stored draft along.
		parts.moveDraft('/p/b', '/p/moved/b');
		expect(parts.draftIndex('/p/b', edited)).toBeNull();
		expect(parts.draftIndex('/p/moved/b', edited)).toBe(0);
		parts.moveDraft('/p/moved/b', '/p/b');
		// Texts known from the restore are not kept past a save.
		expect(parts.draftText('/p/b')).toBeNull();
		expect(parts.draftText('/p/c')).toBeNull();
		// A closed terminal is not kept, and one the last save did not store has no index.
		parts.drop(7);
		expect(parts.historyOf(7)).toBeNull();
		expect(parts.indexOf(3)).toBeNull();

		parts.forget();
		expect(parts.base).toBeNull();
		expect(parts.indexOf(9)).toBeNull();
		expect(parts.draftIndex('/p/b', edited)).toBeNull();
	});
});
