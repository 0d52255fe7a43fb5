import { beforeAll, expect, test } from 'vitest';
import { documentsChunk } from './documentsChunk';
import { TabDocuments } from './tabDocuments';

// A built document's text read out in stretches, as the session's save reads every dirty tab.

beforeAll(() => documentsChunk.load());

test.each([
	{ name: 'LF', eol: '\n', text: 'line of text ✓ 😀\n'.repeat(5_000) },
	{ name: 'CRLF', eol: '\r\n', text: 'line of text\r\n'.repeat(5_000) }
])('a text read in stretches is the document as it stood when the read began ($name)', async ({ eol, text }) => {
	const docs = new TabDocuments(() => {});
	docs.openDoc('/p/big.txt', text, '/p/big.txt', false, false);
	let pauses = 0;
	// Typing between the stretches: each edit makes a new document, never a torn copy.
	const pause = () => {
		docs.setDraft('/p/big.txt', `edit ${++pauses}${eol}${text}`);
		return null;
	};
	const before = docs.version('/p/big.txt');
	expect(await readText(docs, pause)).toEqual({ text, version: before });
	expect(pauses).toBeGreaterThan(10);
	const edited = `edit ${pauses}${eol}${text}`;
	expect(docs.textOf('/p/big.txt')).toBe(edited);
	const after = docs.version('/p/big.txt');
	expect(after).not.toBe(before);
	expect(await readText(docs, () => null)).toEqual({ text: edited, version: after });
	// Asked again with nothing changed: the same version.
	expect(docs.version('/p/big.txt')).toBe(after);
});

/** The text `readStretches` hands out, joined, and the version it answers; no stretch ends inside a pair. */
async function readText(docs: TabDocuments, pause: () => Promise<void> | null) {
	const stretches: string[] = [];
	const version = await docs.readStretches('/p/big.txt', pause, (s) => stretches.push(s.text), 4096);
	for (const s of stretches) expect(s.charCodeAt(s.length - 1) & 0xfc00).not.toBe(0xd800);
	return { text: stretches.join(''), version };
}

/** Each keyed stretch of a read by its key, with the read's text. */
async function keyedRead(docs: TabDocuments, id: string) {
	const keyed = new Map<object, string>();
	const parts: string[] = [];
	await docs.readStretches(
		id,
		() => null,
		(s) => {
			expect(s.text.length).toBe(s.length);
			if (s.key) keyed.set(s.key, s.text);
			parts.push(s.text);
		}
	);
	return { keyed, text: parts.join('') };
}

test.each([
	{
		name: 'LF lines',
		text: 'const line = "✓ 😀";\n'.repeat(20_000),
		edit: (t: string) => t.replace('const line', 'let line'),
		crlf: false
	},
	{ name: 'CRLF lines', text: 'row\r\n'.repeat(60_000), edit: (t: string) => `${t.slice(0, 150_000)}typed${t.slice(150_000)}`, crlf: true },
	{
		name: 'a line longer than a part among short ones',
		text: `a\n${'x'.repeat(200_000)}\n${'b\n'.repeat(30_000)}`,
		edit: (t: string) => `${t}c`,
		crlf: false
	}
])('a document read by the parts of its tree: $name', async ({ text, edit, crlf }) => {
	const docs = new TabDocuments(() => {});
	docs.openDoc('/p/big.txt', text, '/p/big.txt', false, false);
	const first = await keyedRead(docs, '/p/big.txt');
	expect(first.text).toBe(docs.textOf('/p/big.txt'));
	expect(first.keyed.size).toBeGreaterThan(10);
	// An edit makes a new version that shares most parts: a key met again comes with its text.
	docs.setDraft('/p/big.txt', edit(text));
	const second = await keyedRead(docs, '/p/big.txt');
	expect(second.text).toBe(edit(text));
	let shared = 0;
	for (const [key, part] of second.keyed) {
		if (!first.keyed.has(key)) continue;
		shared++;
		expect(part).toBe(first.keyed.get(key));
	}
	expect(second.keyed.size - shared).toBeLessThan(4);
	// The same text read with the other line ends shares no key: a part's text depends on them.
	docs.replaceDoc('/p/big.txt', crlf ? edit(text).replace(/\r\n/g, '\n') : edit(text).replace(/\n/g, '\r\n'));
	const third = await keyedRead(docs, '/p/big.txt');
	expect(third.text).toBe(docs.textOf('/p/big.txt'));
	expect(third.text.includes('\r\n')).toBe(!crlf);
	for (const key of third.keyed.keys()) expect(second.keyed.has(key)).toBe(false);
});
