import { describe, expect, test } from 'vitest';
import type { SessionPayload, StoredSession } from './payload';
import { TextMemo, jsonInSlices, payloadParts, payloadPieces } from './payloadText';

const session = (over: Partial<StoredSession> = {}): StoredSession => ({
	projectRoot: '/p',
	name: 'shell 1',
	cwd: null,
	agent: null,
	agentSessionId: null,
	history: '',
	active: false,
	...over
});

const payload = (over: Partial<SessionPayload> = {}): SessionPayload => ({
	version: 1,
	savedAt: 1700000000000,
	projects: ['/p'],
	activeProject: null,
	tabs: [],
	activeTab: null,
	sessions: [],
	layout: {},
	...over
});

describe('payloadText', () => {
	test.each([
		{ name: 'nothing open', p: payload({ projects: [] }) },
		{
			name: 'tabs, layout and terminals with every kind of field',
			p: payload({
				activeProject: '/p',
				tabs: [{ path: '/p/a "b".ts', draft: 'line\n\ttab\u2028' }, { path: '/p/c', draft: null }],
				activeTab: '/p/c',
				sessions: [
					session({ history: 'ls\n"quoted" \\ back\u0001\u{1F600}', active: true }),
					session({ name: 'claude', cwd: '/p/sub', agent: 'claude', agentSessionId: '0123abcd-4567-89ab-cdef-0123456789ab' })
				],
				layout: { sidebarWidth: 248, termHeight: 280, termVisible: false, editorCollapsed: true }
			})
		}
	])('$name: the same text as encoding the whole payload', ({ p }) => {
		expect(payloadPieces(p, (h) => JSON.stringify(h)).join('')).toBe(JSON.stringify(p));
	});
});

describe('payloadParts', () => {
	test.each([
		{ name: 'small pieces joined', pieces: ['ab', 'c', 'de'], size: 3, parts: ['abc', 'de'] },
		{ name: 'a long piece cut', pieces: ['a', 'bcdefgh'], size: 3, parts: ['abc', 'def', 'gh'] },
		{ name: 'an exact fit', pieces: ['abc', 'def'], size: 3, parts: ['abc', 'def'] },
		// The cut would fall inside the pair: the part ends before it.
		{ name: 'a surrogate pair kept whole', pieces: ['ab\u{1F600}c'], size: 3, parts: ['ab', '\u{1F600}c'] },
		{ name: 'a pair at a part start', pieces: ['a', '\u{1F600}\u{1F600}'], size: 2, parts: ['a', '\u{1F600}', '\u{1F600}'] },
		{ name: 'a pair longer than a part', pieces: ['\u{1F600}a'], size: 1, parts: ['\u{1F600}', 'a'] },
		{ name: 'nothing', pieces: [], size: 3, parts: [''] }
	])('$name', ({ pieces, size, parts }) => {
		const out = payloadParts(pieces, size);
		expect(out).toEqual(parts);
		expect(out.join('')).toBe(pieces.join(''));
	});
});

describe('TextMemo', () => {
	test('works a text out once while saves keep using it, and forgets what a save did not use', () => {
		const calls: string[] = [];
		const memo = new TextMemo((t) => (calls.push(t), t.toUpperCase()));
		expect([memo.of('a'), memo.of('b'), memo.of('a')]).toEqual(['A', 'B', 'A']);
		memo.settle();
		expect(memo.of('a')).toBe('A');
		memo.settle();
		// "b" was not used by the last save: it is worked out again.
		expect([memo.of('b'), memo.of('a')]).toEqual(['B', 'A']);
		expect(calls).toEqual(['a', 'b', 'b']);
	});
});

describe('jsonInSlices', () => {
	const pair = '😀';
	test.each([
		['', 'empty'],
		['plain text', 'shorter than a slice'],
		['ab"c\\d\n\te\u0001f', 'quotes, backslashes and controls'],
		[`ab${pair}cd`, 'a pair across the slice edge'],
		[`a${pair}${pair}${pair}`, 'pairs one after another'],
		['ab\uD800cd', 'a lone high surrogate at the edge'],
		['abc\uDC00d', 'a lone low surrogate after the edge'],
		[`${pair}`.repeat(7) + '\uD83D', 'a high surrogate at the very end']
	])('answers JSON.stringify of the whole: %j (%s)', async (text) => {
		for (const slice of [1, 2, 3, 4]) expect(await jsonInSlices(text, () => null, slice)).toBe(JSON.stringify(text));
	});
});
