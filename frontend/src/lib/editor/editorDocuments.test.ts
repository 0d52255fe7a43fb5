import { expect, test } from 'vitest';
import { EditorDocuments } from './editorDocuments';

// A restored tab that is not shown is kept as its file's text and its draft until it is shown:
// everything asked of it before then must answer what the document made at once would.

const cases: { name: string; text: string; draft: string | null }[] = [
	{ name: 'no draft', text: 'one\ntwo\n', draft: null },
	{ name: 'a draft', text: 'one\ntwo\n', draft: 'one\ntwo, edited\n' },
	{ name: 'a draft the same as the file', text: 'same\n', draft: 'same\n' },
	{ name: 'a file with CRLF and a draft with LF', text: 'a\r\nb\r\n', draft: 'a\nb\nc\n' },
	{ name: 'a file with LF and a draft with CRLF', text: 'a\nb\n', draft: 'a\r\nb\r\n' },
	{ name: 'mixed line ends, no draft', text: 'a\r\nb\nc\r\n', draft: null },
	{ name: 'a blank draft', text: 'text\n', draft: '  \n\t\n' },
	{ name: 'an empty file and draft', text: '', draft: '' }
];

/** The document as the restore made it before: opened, the draft put in, not shown. */
function madeAtOnce(text: string, draft: string | null): EditorDocuments {
	const docs = new EditorDocuments(() => {});
	docs.openDoc('/p/f.txt', text, '/p/f.txt', false, false);
	if (draft !== null) docs.setDraft('/p/f.txt', draft);
	return docs;
}

test.each(cases)('a later document answers as one made at once: $name', ({ text, draft }) => {
	const eager = madeAtOnce(text, draft);
	const later = new EditorDocuments(() => {});
	later.openLater('/p/f.txt', text, '/p/f.txt', false, draft);
	expect(later.has('/p/f.txt')).toBe(true);
	expect(later.getText('/p/f.txt')).toBe(eager.getText('/p/f.txt'));
	expect(later.hasText('/p/f.txt')).toBe(eager.hasText('/p/f.txt'));
	// Shown (made a document), it holds the same text.
	later.activateDoc('/p/f.txt');
	expect(later.shown).toBe('/p/f.txt');
	expect(later.getText('/p/f.txt')).toBe(eager.getText('/p/f.txt'));
});

test('a later document follows a new draft, a rename, a replace from disk and a close', () => {
	const docs = new EditorDocuments(() => {});
	docs.openLater('/p/a.txt', 'disk\n', '/p/a.txt', false, 'first draft\n');
	docs.setDraft('/p/a.txt', 'second draft\n');
	expect(docs.getText('/p/a.txt')).toBe('second draft\n');
	docs.renameDoc('/p/a.txt', '/p/b.txt');
	expect(docs.has('/p/a.txt')).toBe(false);
	expect(docs.getText('/p/b.txt')).toBe('second draft\n');
	docs.replaceDoc('/p/b.txt', 'from disk\r\n');
	expect(docs.getText('/p/b.txt')).toBe('from disk\r\n');
	docs.closeDoc('/p/b.txt');
	expect(docs.has('/p/b.txt')).toBe(false);
	docs.openLater('/p/c.txt', 'c\n', '/p/c.txt', false, null);
	docs.closeDoc('/p/c.txt');
	docs.activateDoc('/p/c.txt');
	expect(docs.shown).toBe(null);
});

test.each([
	{ name: 'LF', eol: '\n', text: 'line of text ✓ 😀\n'.repeat(5_000) },
	{ name: 'CRLF', eol: '\r\n', text: 'line of text\r\n'.repeat(5_000) }
])('a text read in stretches is the document as it stood when the read began ($name)', async ({ eol, text }) => {
	const docs = new EditorDocuments(() => {});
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
	expect(docs.getText('/p/big.txt')).toBe(edited);
	const after = docs.version('/p/big.txt');
	expect(after).not.toBe(before);
	expect(await readText(docs, () => null)).toEqual({ text: edited, version: after });
	// Asked again with nothing changed: the same version.
	expect(docs.version('/p/big.txt')).toBe(after);
});

/** The text `readStretches` hands out, joined, and the version it answers; no stretch ends inside a pair. */
async function readText(docs: EditorDocuments, pause: () => Promise<void> | null) {
	const stretches: string[] = [];
	const version = await docs.readStretches('/p/big.txt', pause, (s) => stretches.push(s.text), 4096);
	for (const s of stretches) expect(s.charCodeAt(s.length - 1) & 0xfc00).not.toBe(0xd800);
	return { text: stretches.join(''), version };
}

/** Each keyed stretch of a read by its key, with the read's text. */
async function keyedRead(docs: EditorDocuments, id: string) {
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
	const docs = new EditorDocuments(() => {});
	docs.openDoc('/p/big.txt', text, '/p/big.txt', false, false);
	const first = await keyedRead(docs, '/p/big.txt');
	expect(first.text).toBe(docs.getText('/p/big.txt'));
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
	expect(third.text).toBe(docs.getText('/p/big.txt'));
	expect(third.text.includes('\r\n')).toBe(!crlf);
	for (const key of third.keyed.keys()) expect(second.keyed.has(key)).toBe(false);
});
