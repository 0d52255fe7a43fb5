import { describe, expect, it } from 'vitest';
import {
	applyMention,
	composeMessage,
	composerTokens,
	mentionFor,
	mentionMatches,
	mentionQuery,
	parseSlashList,
	relativeTo,
	slashMatches,
	withReference
} from './composerText';
import { fuzzyScore } from '../palette/fuzzy';

describe('file mentions', () => {
	it.each<[string, string, number | null]>([
		['cv', 'ConversationView.tsx', 4],
		['cv', 'src/ConversationView.tsx', 1],
		['zz', 'ConversationView.tsx', null],
		['', 'anything', 0]
	])('fuzzyScore(%j, %j)', (q, text, want) => expect(fuzzyScore(q, text)?.score ?? null).toBe(want));

	it.each<[string, number, { start: number; query: string } | null]>([
		['see @src/ma', 11, { start: 4, query: 'src/ma' }],
		['@', 1, { start: 0, query: '' }],
		['(@x', 3, { start: 1, query: 'x' }],
		['mail a@b', 8, null],
		['@a b', 4, null]
	])('mentionQuery(%j, %d)', (text, caret, want) => expect(mentionQuery(text, caret)).toEqual(want));

	it('inserts the chosen file and puts the caret after it', () => {
		expect(applyMention('fix @ma now', 7, { start: 4, query: 'ma' }, 'main.ts')).toEqual({ text: 'fix @main.ts  now', caret: 13 });
	});

	it('ranks name matches first and lists the shortest paths for a lone @', () => {
		const files = ['/p/src/lib/main.ts', '/p/README.md', '/p/docs/domain.md', '/p/a.ts'];
		expect(mentionMatches(files, '/p', 'main').map((m) => m.rel)).toEqual(['src/lib/main.ts', 'docs/domain.md']);
		expect(mentionMatches(files, '/p', '').map((m) => m.rel)[0]).toBe('a.ts');
		expect(mentionMatches(files, '/p', 'main')[0]).toMatchObject({ name: 'main.ts', folder: 'src/lib/' });
	});

	it('gives a second file of the same name its whole path as label', () => {
		const first = mentionFor([], 'a/x.ts');
		const second = mentionFor(first.mentions, 'b/x.ts');
		expect([first.label, second.label, mentionFor(second.mentions, 'a/x.ts').label]).toEqual(['x.ts', 'b/x.ts', 'x.ts']);
	});

	it('appends the paths of the mentions still in the text', () => {
		const mentions = [
			{ label: 'x.ts', rel: 'src/x.ts' },
			{ label: 'gone.ts', rel: 'gone.ts' }
		];
		expect(composeMessage('  look at @x.ts ', mentions)).toBe('look at @x.ts\nsrc/x.ts');
		expect(relativeTo('/p', '/q/a')).toBe('/q/a');
	});

	it('splits the text into mention pills and addresses, longer labels first', () => {
		expect(composerTokens('@ab and @a see https://x.dev', ['a', 'ab'])).toEqual([
			{ text: '@ab', kind: 'mention' },
			{ text: ' and ', kind: 'text' },
			{ text: '@a', kind: 'mention' },
			{ text: ' see ', kind: 'text' },
			{ text: 'https://x.dev', kind: 'url' }
		]);
		expect(composerTokens('plain', ['a'])).toBeNull();
	});
});

describe('references from elsewhere in the page', () => {
	const refer = (paths: string[], start = '') =>
		paths.reduce((s, path) => withReference(s.text, s.mentions, '/p', path), {
			text: start,
			mentions: [] as { label: string; rel: string }[]
		});

	it.each([
		{
			name: 'one path, after the text written so far',
			start: 'look at  ',
			paths: ['/p/src/a.ts'],
			text: 'look at @a.ts ',
			sent: ['src/a.ts']
		},
		{ name: 'the same path twice is mentioned once', start: '', paths: ['/p/a.png', '/p/a.png'], text: '@a.png ', sent: ['a.png'] },
		{
			name: 'a second file of the same name by its whole path',
			start: '',
			paths: ['/p/src/a/index.ts', '/p/src/b/index.ts'],
			text: '@index.ts @src/b/index.ts ',
			sent: ['src/a/index.ts', 'src/b/index.ts']
		},
		{
			name: 'a file outside the session folder by its absolute path',
			start: 'x',
			paths: ['/elsewhere/n.md'],
			text: 'x @n.md ',
			sent: ['/elsewhere/n.md']
		}
	])('$name', ({ start, paths, text, sent }) => {
		const got = refer(paths, start);
		expect(got.text).toBe(text);
		expect(composeMessage(got.text, got.mentions).split('\n').slice(1)).toEqual(sent);
	});
});

describe('slash commands', () => {
	const list = [
		{ cmd: '/compact', desc: 'summarise' },
		{ cmd: '/config', desc: '' },
		{ cmd: '/model', desc: '' }
	];
	it.each<[string, string[]]>([
		['/co', ['/compact', '/config']],
		['/', ['/compact', '/config', '/model']],
		['/MO', ['/model']],
		['/co x', []],
		['co', []]
	])('slashMatches(%j)', (text, want) => expect(slashMatches(text, list).map((e) => e.cmd)).toEqual(want));

	it.each<[string | null, number | null]>([
		[JSON.stringify(list), 3],
		['[]', null],
		['{"cmd":"/x"}', null],
		['not json', null],
		[null, null],
		['[{"cmd":"/x","desc":3},{"nope":1}]', 1]
	])('parseSlashList(%j)', (raw, want) => expect(parseSlashList(raw)?.length ?? null).toBe(want));
});
