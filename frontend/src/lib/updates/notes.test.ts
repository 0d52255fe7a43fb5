import { describe, expect, test } from 'vitest';
import { groupTag, inlineParts, isNewerVersion, listedSections, noteBlocks, splitNoteItem } from './notes';

describe('isNewerVersion', () => {
	test.each([
		['0.10.0', '0.9.9', true],
		['1.0', '1.0.0', false],
		['1.0.1', '1.0', true],
		['0.10.4', '0.10.4', false],
		['0.9.9', '0.10.4', false],
		['0.10.5', '0.10.4', true],
		// A part that is not a number decides nothing; the next one does.
		['1.x.2', '1.0.1', true],
		['2.0.0-beta', '1.9.0', true],
		['', '0.0.1', false]
	])('%s newer than %s: %s', (a, b, want) => expect(isNewerVersion(a, b)).toBe(want));
});

describe('noteBlocks', () => {
	test('an intro, a group of items and a continuation line', () => {
		const body = 'A calmer release.\n### Added\n- **Faster search** finds files\n- Search: now twice as fast\n  across projects\n';
		expect(noteBlocks(body)).toEqual([
			{ kind: 'intro', text: 'A calmer release.' },
			{
				kind: 'group',
				label: 'Added',
				items: [
					{ head: 'Faster search.', rest: 'Finds files' },
					{ head: 'Search.', rest: 'Now twice as fast across projects' }
				]
			}
		]);
	});

	test('items before any heading open a group without a label; later loose lines are dropped', () => {
		expect(noteBlocks('- one\nloose text\n### Fixed\n- two')).toEqual([
			{ kind: 'group', label: '', items: [{ head: '', rest: 'one' }] },
			{ kind: 'group', label: 'Fixed', items: [{ head: '', rest: 'two' }] }
		]);
	});

	test('no body gives no blocks', () => {
		expect(noteBlocks(undefined)).toEqual([]);
		expect(noteBlocks('')).toEqual([]);
	});
});

describe('splitNoteItem', () => {
	test.each([
		{ text: 'A single sentence that ends here.', want: { head: '', rest: 'A single sentence that ends here.' } },
		{ text: 'Tabs come back after a restart. Drafts too', want: { head: 'Tabs come back after a restart.', rest: 'Drafts too' } },
		{ text: '**Quit safely**', want: { head: '', rest: 'Quit safely' } },
		{ text: '**Quit: safely**', want: { head: 'Quit.', rest: 'Safely' } },
		{ text: '**Lead,** then more', want: { head: 'Lead.', rest: 'Then more' } },
		{ text: 'Short. x', want: { head: '', rest: 'Short. x' } },
		{ text: '   ', want: { head: '', rest: '' } }
	])('$text', ({ text, want }) => expect(splitNoteItem(text)).toEqual(want));
});

test('inline text: bold dropped, links as text, code kept apart', () => {
	expect(inlineParts('See **the** [guide](https://x.invalid) and `make bench` now')).toEqual([
		{ text: 'See the guide and ', code: false },
		{ text: 'make bench', code: true },
		{ text: ' now', code: false }
	]);
});

test.each([
	['Added', { text: 'NEW', tone: 'green' }],
	['Changed', { text: 'BETTER', tone: 'accent' }],
	['fixed', { text: 'FIXED', tone: 'amber' }],
	['Removed', { text: 'GONE', tone: 'neutral' }],
	['Security', { text: 'SECURITY', tone: 'neutral' }],
	['', null]
])('tag of %s', (label, want) => expect(groupTag(label)).toEqual(want));

describe('listedSections', () => {
	// The change log may head two sections with one version; the dialog lists both, in order.
	const twice = [
		{ version: '0.10.5', body: '- Newest' },
		{ version: '0.10.4', body: '### Fixed\n- First of two' },
		{ version: '0.10.4', body: '### Added\n- Second of two' },
		{ version: '0.10.3' }
	];
	const items = (version: string) =>
		listedSections(twice, version).map((s) => [s.version, s.heading, s.items.map((i) => i.rest).join('|')]);

	test.each([
		{
			version: '0.10.5',
			want: [
				['0.10.5', false, 'Newest'],
				['0.10.4', true, 'First of two'],
				['0.10.4', true, 'Second of two'],
				['0.10.3', true, '']
			]
		},
		{
			version: '0.10.4',
			want: [
				['0.10.5', false, 'Newest'],
				['0.10.4', false, 'First of two'],
				['0.10.4', false, 'Second of two'],
				['0.10.3', true, '']
			]
		}
	])('history shown for $version: every section once, in order', ({ version, want }) => {
		expect(items(version)).toEqual(want);
	});

	test('keys are unique however often a version repeats', () => {
		const same = Array.from({ length: 4 }, () => ({ version: '1.0.0', body: '- x' }));
		const keys = listedSections(same, '1.0.0').map((s) => s.key);
		expect(new Set(keys).size).toBe(4);
		expect(listedSections([], '1.0.0')).toEqual([]);
	});
});
