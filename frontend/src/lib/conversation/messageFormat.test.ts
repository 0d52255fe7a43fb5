import { describe, expect, it } from 'vitest';
import { colouredBefore, HIGHLIGHT_LIMIT, highlightSnippet, plainCodeLines } from './codeHighlight';
import {
	inlineSpans,
	linkifyUrls,
	looksLikeFilePath,
	markdownBlocks,
	resolveRef,
	slashCommandOf,
	userMessageBlocks,
	visibleText
} from './messageFormat';

describe('markdown blocks', () => {
	it.each<[string, string, unknown[]]>([
		[
			'paragraph lines join',
			'one\ntwo\nthree\n\nnext',
			[
				{ kind: 'p', spans: [{ text: 'one two three' }] },
				{ kind: 'p', spans: [{ text: 'next' }] }
			]
		],
		[
			'heading needs no indent',
			'## Title\n  # not',
			[
				{ kind: 'h', spans: [{ text: 'Title' }] },
				{ kind: 'p', spans: [{ text: '# not' }] }
			]
		],
		[
			'bullets and numbers',
			'- a\n* b\n12) c\n123. d',
			[
				{ kind: 'li', marker: '•', spans: [{ text: 'a' }] },
				{ kind: 'li', marker: '•', spans: [{ text: 'b' }] },
				{ kind: 'li', marker: '12.', spans: [{ text: 'c' }] },
				{ kind: 'p', spans: [{ text: '123. d' }] }
			]
		],
		[
			'quote',
			'> said\n>bare',
			[
				{ kind: 'quote', spans: [{ text: 'said' }] },
				{ kind: 'quote', spans: [{ text: 'bare' }] }
			]
		],
		[
			'continuation of an item is its own paragraph',
			'- item\n  more',
			[
				{ kind: 'li', marker: '•', spans: [{ text: 'item' }] },
				{ kind: 'p', spans: [{ text: 'more' }] }
			]
		]
	])('%s', (_name, text, want) => expect(markdownBlocks(text)).toEqual(want));
});

describe('inline spans', () => {
	it.each<[string, string, unknown[]]>([
		['code', 'run `ls -a` now', [{ text: 'run ' }, { text: 'ls -a', code: true }, { text: ' now' }]],
		['no nesting inside strong', '**a *b* c**', [{ text: 'a *b* c', strong: true }]],
		['underscore strong and em', '__x__ *y*', [{ text: 'x', strong: true }, { text: ' ' }, { text: 'y', em: true }]],
		['web link keeps its target', '[docs](https://x.dev/a)', [{ text: 'docs', href: 'https://x.dev/a' }]],
		['relative link keeps its text only', '[x](docs/x.md)', [{ text: 'x' }]],
		['script link is plain text', '[click](javascript:alert(1))', [{ text: 'click' }, { text: ')' }]],
		['data link is plain text', '[x](data:text/html,hi)', [{ text: 'x' }]],
		['markup stays text', '<script>alert(1)</script>', [{ text: '<script>alert(1)</script>' }]],
		['escape sequence shows', 'a\x1b[31mred', [{ text: 'a\u241b[31mred' }]],
		['bidi override shows', 'abc\u202Etxt.exe', [{ text: 'abc[U+202E]txt.exe' }]],
		['an override in a link target refuses the link', '[x](https://a\u202Eb)', [{ text: 'x' }]]
	])('%s', (_name, text, want) => expect(inlineSpans(text)).toEqual(want));

	it('keeps tabs and line feeds', () => expect(visibleText('a\tb\nc\x07')).toBe('a\tb\nc\u2407'));
});

describe('paths, commands and links', () => {
	it.each<[string, boolean]>([
		['src/main.ts', true],
		['~/x.ts', true],
		['http://x.dev/a.js', false],
		['main.ts', false],
		['src/my file.ts', false],
		['src/Makefile', false],
		['<b>/x.ts', false]
	])('looksLikeFilePath(%j) is %s', (text, want) => expect(looksLikeFilePath(text)).toBe(want));

	it.each<[string, string | null, string | null]>([
		['src/main.ts', '/p', '/p/src/main.ts'],
		['./a.ts', '/p/', '/p/a.ts'],
		['/abs/a.ts', null, '/abs/a.ts'],
		['~/x.ts', '/p', null],
		['a/b.ts', null, null]
	])('resolveRef(%j, %j)', (path, cwd, want) => expect(resolveRef(path, cwd)).toBe(want));

	it.each<[string, string | null]>([
		['/compact', '/compact'],
		['  /model opus ', '/model opus'],
		['/compact\nmore', null],
		['a /compact', null],
		['/', null]
	])('slashCommandOf(%j)', (text, want) => expect(slashCommandOf(text)).toBe(want));

	it('linkifies web addresses up to a closing bracket or quote', () => {
		expect(linkifyUrls('see (https://a.dev/x) or "http://b.dev" javascript:alert(1)')).toEqual([
			{ text: 'see (' },
			{ text: 'https://a.dev/x', href: 'https://a.dev/x' },
			{ text: ') or "' },
			{ text: 'http://b.dev', href: 'http://b.dev' },
			{ text: '" javascript:alert(1)' }
		]);
	});
});

describe('user messages', () => {
	it('hides the path lines of its mentions and marks the mentions', () => {
		const blocks = userMessageBlocks('look at @Page.tsx please\nsrc/app/Page.tsx');
		expect(blocks).toEqual([{ kind: 'p', spans: [{ text: 'look at ' }, { text: '@Page.tsx', mention: true }, { text: ' please' }] }]);
	});
	it('keeps a last line that no mention names, and leaves code alone', () => {
		expect(userMessageBlocks('fix `a@b.c`\nsrc/x.ts').map((b) => b.spans)).toEqual([
			[{ text: 'fix ' }, { text: 'a@b.c', code: true }, { text: ' src/x.ts' }]
		]);
	});
});

describe('code colouring', () => {
	it('colours sql and leaves unknown, empty and oversized code plain', async () => {
		const sql = await highlightSnippet('SELECT 1\nFROM t;', 'sql');
		expect(sql).toHaveLength(2);
		expect(sql?.[0].some((p) => p.cls.startsWith('tok-'))).toBe(true);
		expect(sql?.map((l) => l.map((p) => p.text).join(''))).toEqual(['SELECT 1', 'FROM t;']);
		expect(await highlightSnippet('x', 'no-such-language-here')).toBeNull();
		expect(await highlightSnippet('', 'sql')).toBeNull();
		expect(await highlightSnippet('a'.repeat(HIGHLIGHT_LIMIT + 1), 'sql')).toBeNull();
	});
	// The theme colours the editor's token kinds by these classes; a kind without its class goes grey.
	it.each([
		['a called function', 'js', 'run(1)', 'run', 'tok-function'],
		['a called method', 'js', 'a.b.go()', 'go', 'tok-function'],
		['a module keyword', 'js', 'import x from "y"', 'import', 'tok-moduleKeyword'],
		['a string', 'python', 'x = "hi"', '"hi"', 'tok-string'],
		['a line comment', 'ts', 'let a // note', '// note', 'tok-lineComment'],
		['a type name', 'ts', 'let a: Foo', 'Foo', 'tok-typeName'],
		['a number', 'rust', 'let n = 42;', '42', 'tok-number']
	])('%s gets its theme class', async (_name, lang, code, piece, cls) => {
		const lines = await highlightSnippet(code, lang);
		const found = lines?.flat().find((p) => p.text === piece);
		expect(found?.cls.split(' ')).toContain(cls);
		for (const p of lines?.flat() ?? []) for (const c of p.cls.split(' ').filter(Boolean)) expect(c).toMatch(/^tok-/);
	});
	it('keeps what it coloured for the same code in the same language only', async () => {
		expect(colouredBefore('SELECT 2;', 'sql')).toBeUndefined();
		const first = await highlightSnippet('SELECT 2;', 'sql');
		expect(colouredBefore('SELECT 2;', 'SQL')).toBe(first);
		expect(colouredBefore('SELECT 2;', 'js')).toBeUndefined();
		expect(colouredBefore('x', 'no-such-language-here')).toBeUndefined();
	});
	it('keeps markup in code as text pieces', async () => {
		const lines = await highlightSnippet('<script>alert(1)</script>', 'html');
		expect(
			lines
				?.flat()
				.map((p) => p.text)
				.join('')
		).toBe('<script>alert(1)</script>');
		expect(plainCodeLines('a\n\nb')).toEqual([[{ text: 'a', cls: '' }], [], [{ text: 'b', cls: '' }]]);
	});
});
