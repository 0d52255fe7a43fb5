import { beforeAll, expect, test } from 'vitest';
import { documentsChunk } from './documentsChunk';
import { TabDocuments } from './tabDocuments';

// A restored tab that is not shown is kept as its file's text and its draft until it is shown:
// everything asked of it before then must answer what the document made at once would.

beforeAll(() => documentsChunk.load());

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
function madeAtOnce(text: string, draft: string | null): TabDocuments {
	const docs = new TabDocuments(() => {});
	docs.openDoc('/p/f.txt', text, '/p/f.txt', false, false);
	if (draft !== null) docs.setDraft('/p/f.txt', draft);
	return docs;
}

test.each(cases)('a later document answers as one made at once: $name', ({ text, draft }) => {
	const eager = madeAtOnce(text, draft);
	const later = new TabDocuments(() => {});
	later.openLater('/p/f.txt', text, '/p/f.txt', false, draft);
	expect(later.has('/p/f.txt')).toBe(true);
	expect(later.textOf('/p/f.txt')).toBe(eager.textOf('/p/f.txt'));
	expect(later.hasText('/p/f.txt')).toBe(eager.hasText('/p/f.txt'));
	// Shown (made a document), it holds the same text.
	later.activateDoc('/p/f.txt');
	expect(later.shown).toBe('/p/f.txt');
	expect(later.textOf('/p/f.txt')).toBe(eager.textOf('/p/f.txt'));
});

test('a later document follows a new draft, a rename, a replace from disk and a close', () => {
	const docs = new TabDocuments(() => {});
	docs.openLater('/p/a.txt', 'disk\n', '/p/a.txt', false, 'first draft\n');
	docs.setDraft('/p/a.txt', 'second draft\n');
	expect(docs.textOf('/p/a.txt')).toBe('second draft\n');
	docs.renameDoc('/p/a.txt', '/p/b.txt');
	expect(docs.has('/p/a.txt')).toBe(false);
	expect(docs.textOf('/p/b.txt')).toBe('second draft\n');
	docs.replaceDoc('/p/b.txt', 'from disk\r\n');
	expect(docs.textOf('/p/b.txt')).toBe('from disk\r\n');
	docs.closeDoc('/p/b.txt');
	expect(docs.has('/p/b.txt')).toBe(false);
	docs.openLater('/p/c.txt', 'c\n', '/p/c.txt', false, null);
	docs.closeDoc('/p/c.txt');
	docs.activateDoc('/p/c.txt');
	expect(docs.shown).toBe(null);
});
