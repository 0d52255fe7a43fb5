import { describe, expect, test } from 'vitest';
import { eachStretch, plainStretch, toDisk, type Stretch } from '../editor/documentText';
import { MAX_DRAFT_BYTES, storableDraft, type SessionPayload, type StoredSession } from './payload';
import { DraftJson, TextMemo, jsonInSlices, payloadParts, payloadPieces, StretchMemo } from './payloadText';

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
				tabs: [
					{ path: '/p/a "b".ts', draft: 'line\n\ttab\u2028' },
					{ path: '/p/c', draft: null },
					{ path: '/p/d', draft: 'mine', base: { size: 5, mtime: 1700000000000, digest: '0123456789abcdef' }, conflict: true },
					{ path: '/p/e', draft: null, base: { size: 0, mtime: 0, digest: 'cbf29ce484222325' } }
				],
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

// Drafts at the 12 MiB limit take seconds to build and encode on a loaded machine.
const HEAVY_MS = 30_000;

describe('DraftJson', () => {
	const pair = '😀';
	// Each text is read as a document would hand it out (`eachStretch`), at several stretch sizes,
	// so that every kind of character falls on a stretch edge somewhere.
	test.each([
		{ name: 'empty', text: '' },
		{ name: 'LF lines', text: 'const a = 1;\n'.repeat(9) },
		{ name: 'CRLF lines', text: toDisk('const a = "b";\n\tc\\d\n'.repeat(5), true) },
		{ name: 'pairs across the edges', text: `a${pair}b${pair}${pair}c${pair}`.repeat(3) },
		{ name: 'two- and three-byte characters', text: 'ñé ✓ 字\u2028'.repeat(4) },
		{ name: 'lone surrogates become U+FFFD', text: `a\uD800b\uDC00${pair}\uD83D` },
		{ name: 'controls and quotes', text: '"q"\u0001\u001f\b\f\r' }
	])("$name: the pieces join to the stored draft's JSON", async ({ text }) => {
		for (const size of [1, 2, 3, 7, 1024]) {
			const encoded = new DraftJson();
			await eachStretch(
				text.length,
				(from, to) => text.slice(from, to),
				() => null,
				(s) => encoded.add(s),
				size
			);
			expect(encoded.done()?.join('')).toBe(JSON.stringify(storableDraft(text)));
		}
	});

	test.each([
		{ name: 'at the limit', bytes: MAX_DRAFT_BYTES, stored: true },
		{ name: 'one byte over, the last character a multi-byte one', bytes: MAX_DRAFT_BYTES + 1, stored: false }
	])(
		'a draft $name',
		({ bytes, stored }) => {
			const encoded = new DraftJson();
			const half = (bytes - 2) / 2;
			encoded.add(plainStretch('a'.repeat(Math.floor(half))));
			encoded.add(plainStretch('a'.repeat(Math.ceil(half))));
			encoded.add(plainStretch('é'));
			expect(encoded.done() !== null).toBe(stored);
			expect(storableDraft('a'.repeat(bytes - 2) + 'é') !== null).toBe(stored);
		},
		HEAVY_MS
	);
});

describe('DraftJson with the encodings of keyed stretches kept', () => {
	/** A keyed stretch that counts how often its text is asked for. */
	const keyed = (text: string, key: object, asked: { n: number }): Stretch => ({
		get text() {
			asked.n++;
			return text;
		},
		length: text.length,
		key
	});

	test("a key met again gives its kept encoding, an unkeyed stretch and a new key are encoded; the pieces are the draft's JSON", () => {
		const kept = new StretchMemo();
		const [a, b, c] = [{}, {}, {}];
		const texts = ['first "part" ✓\n', `lone \uD800 and ${'😀'}`, 'third\tpart'];
		const asked = { n: 0 };
		const read = (keys: object[], parts: string[]) => {
			const encoded = new DraftJson(kept);
			parts.forEach((text, i) => {
				if (i > 0) encoded.add(plainStretch('\n'));
				encoded.add(keyed(text, keys[i], asked));
			});
			return encoded.done()?.join('');
		};
		expect(read([a, b, c], texts)).toBe(JSON.stringify(storableDraft(texts.join('\n'))));
		expect(asked.n).toBe(3);
		kept.settle();
		// The next save's version shares a and c; b's place holds a new part.
		const next = [texts[0], 'edited', texts[2]];
		expect(read([a, {}, c], next)).toBe(JSON.stringify(storableDraft(next.join('\n'))));
		expect(asked.n).toBe(4);
		// That save ended: b, unused by it, is forgotten; a and c are kept.
		kept.settle();
		expect(read([a, b, c], texts)).toBe(JSON.stringify(storableDraft(texts.join('\n'))));
		expect(asked.n).toBe(5);
	});

	test(
		'kept encodings still count toward the draft limit',
		() => {
			const kept = new StretchMemo();
			const key = {};
			const half = 'a'.repeat(MAX_DRAFT_BYTES / 2);
			const first = new DraftJson(kept);
			first.add(keyed(half, key, { n: 0 }));
			expect(first.done()).not.toBeNull();
			const twice = new DraftJson(kept);
			twice.add(keyed(half, key, { n: 0 }));
			twice.add(keyed(half, key, { n: 0 }));
			twice.add(plainStretch('a'));
			expect(twice.done()).toBeNull();
		},
		HEAVY_MS
	);
});

describe('payloadPieces with drafts in pieces', () => {
	test("a tab's pieces stand in place of its draft", () => {
		const base = { size: 1, mtime: 2, digest: '0123456789abcdef' };
		const p = payload({
			tabs: [
				{ path: '/p/a', draft: null },
				{ path: '/p/b', draft: 'b' },
				{ path: '/p/c', draft: null, base, conflict: true }
			]
		});
		const pieces = payloadPieces(
			p,
			(t) => JSON.stringify(t),
			(i) => (i === 2 ? ['"c', ' draft', '"'] : undefined)
		);
		expect(JSON.parse(pieces.join(''))).toEqual({
			...p,
			tabs: [p.tabs[0], p.tabs[1], { path: '/p/c', draft: 'c draft', base, conflict: true }]
		});
	});
});
