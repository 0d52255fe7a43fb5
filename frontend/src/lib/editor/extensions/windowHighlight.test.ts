import { EditorState, RangeSetBuilder, Text } from '@codemirror/state';
import { Decoration } from '@codemirror/view';
import { highlightTree, tags } from '@lezer/highlight';
import { describe, expect, test } from 'vitest';
import { languageFor } from '../languages';
import { syntaxStyle } from './syntaxColours';
import { WindowParser, highlightWindow, restyled } from './windowHighlight';

const lines = Array.from({ length: 100_000 }, (_, i) => `let v${i} = ${i}; // note ${i}`);
const doc = Text.of(lines);
const keyword = syntaxStyle.style([tags.definitionKeyword]);
const comment = syntaxStyle.style([tags.lineComment]);

describe('colours from the lines in view', async () => {
	const parser = (await languageFor('big.ts')!.load()).language.parser;
	const classAt = (styled: ReturnType<typeof highlightWindow>, pos: number) =>
		styled.find((s) => s.from <= pos && pos < s.to)?.classes ?? null;

	test.each([
		{ name: 'the end of the document', first: 99_990, last: 100_000 },
		{ name: 'the middle', first: 50_000, last: 50_030 },
		{ name: 'the top', first: 1, last: 20 }
	])('$name: the lines in view and their margin are coloured, nothing else', ({ first, last }) => {
		const styled = highlightWindow(doc, doc.line(first).from, doc.line(last).to, parser, syntaxStyle);
		for (const n of [first, last, Math.max(1, first - 40), Math.min(100_000, last + 40)]) {
			const line = doc.line(n);
			expect(classAt(styled, line.from)).toBe(keyword);
			expect(classAt(styled, line.from + line.text.indexOf('//'))).toBe(comment);
		}
		const start = doc.line(Math.max(1, first - 40)).from;
		const end = doc.line(Math.min(100_000, last + 40)).to;
		expect(styled.every((s) => s.from >= start && s.to <= end)).toBe(true);
		expect(styled.length).toBeLessThan(20 * (last - first + 81));
	});
});

describe('a window parsed again after an edit or a scroll', async () => {
	const parser = (await languageFor('big.ts')!.load()).language.parser;
	const fresh = (d: Text, from: number, to: number) => highlightWindow(d, from, to, parser, syntaxStyle);
	const mid = doc.line(50_000).from;
	const view = (d: Text, first: number, last: number) => [d.line(first).from, d.line(last).to] as const;

	// Each case: an edit (or none) and the range in view after it; the reused parse must colour
	// exactly as a parse from nothing does.
	test.each([
		{ name: 'a key typed in view', insert: 'x', at: mid + 4, after: [50_000, 50_030] },
		{ name: 'a line pasted in view', insert: 'let pasted = 1; // pasted line\n', at: doc.line(50_005).from, after: [50_000, 50_031] },
		{ name: 'a new line in view', insert: '\n', at: mid + 10, after: [50_000, 50_031] },
		{ name: 'a comment opened that colours the lines below', insert: '/*', at: mid, after: [50_000, 50_030] },
		{ name: 'a string opened mid-line', insert: '`', at: mid + 8, after: [50_000, 50_030] },
		{ name: 'text deleted across lines', del: [mid + 5, doc.line(50_003).from + 3], after: [50_000, 50_030] },
		{ name: 'an edit far above the window', insert: 'x', at: 10, after: [50_000, 50_030] },
		{ name: 'a scroll down by a few lines', after: [50_010, 50_040] },
		{ name: 'a scroll up by a few lines', after: [49_990, 50_020] },
		{ name: 'a jump far away', after: [80_000, 80_030] }
	])('$name', ({ insert, at, del, after }) => {
		const wp = new WindowParser(parser);
		wp.parse(doc, ...view(doc, 50_000, 50_030));
		const spec = insert !== undefined ? { from: at!, insert } : del ? { from: del[0], to: del[1] } : [];
		const edited = EditorState.create({ doc }).update({ changes: spec });
		const next = edited.state.doc;
		const [from, to] = view(next, after[0], after[1]);
		const { tree, start } = wp.parse(next, from, to, edited.changes);
		const styled: { from: number; to: number; classes: string }[] = [];
		highlightTree(tree, syntaxStyle, (f, t, classes) => styled.push({ from: start + f, to: start + t, classes }));
		expect(styled).toEqual(fresh(next, from, to));
	});
});

describe('colours made again after edits, from the first node they may change', async () => {
	const parser = (await languageFor('big.ts')!.load()).language.parser;
	const marks = new Map<string, Decoration>();
	const mark = (c: string) => marks.get(c) ?? marks.set(c, Decoration.mark({ class: c })).get(c)!;
	// The class at every position of the window: marks split or joined at other places paint the same.
	const paint = (ranges: { from: number; to: number; classes: string }[], from: number, to: number) => {
		const out: string[] = Array(to - from).fill('');
		for (const r of ranges) for (let p = Math.max(r.from, from); p < Math.min(r.to, to); p++) out[p - from] = r.classes;
		return out.join('|');
	};
	const first = doc.line(50_000).from;
	const mid = doc.line(50_015).from;

	// Each edit leaves the window where it was: the text in view moved only by what was typed.
	test.each([
		{ name: 'a key typed mid-window', spec: { from: mid + 4, insert: 'x' } },
		{ name: 'a comment opened that colours every line below', spec: { from: mid, insert: '/*' } },
		{ name: 'a string opened mid-line', spec: { from: mid + 8, insert: '`' } },
		{
			name: 'a comment closed again',
			spec: [
				{ from: mid, insert: '/*' },
				{ from: mid + 200, insert: '*/' }
			]
		},
		{ name: 'text deleted across lines', spec: { from: mid + 5, to: doc.line(50_018).from + 3 } },
		{ name: 'an arrow that turns the names before it into parameters', spec: { from: mid, insert: '(a,\nb) => a' } },
		{ name: "the window's first line edited", spec: { from: doc.line(49_960).from + 2, insert: 'q' } }
	])('$name: as a parse from nothing colours it', ({ spec }) => {
		const wp = new WindowParser(parser);
		const before = wp.parse(doc, first, doc.line(50_030).to);
		const builder = new RangeSetBuilder<Decoration>();
		highlightTree(before.tree, syntaxStyle, (f, t, c) => builder.add(before.start + f, before.start + t, mark(c)));
		const edited = EditorState.create({ doc }).update({ changes: spec });
		const next = edited.state.doc;
		const moved = builder.finish().map(edited.changes);
		const end = edited.changes.mapPos(before.start + before.tree.length, 1);
		const { tree, start } = wp.parse(next, edited.changes.mapPos(first, -1), edited.changes.mapPos(doc.line(50_030).to, 1), edited.changes);
		expect([start, start + tree.length]).toEqual([before.start, end]);
		let firstEdit = Infinity;
		edited.changes.iterChangedRanges((_a, _b, fromB) => (firstEdit = Math.min(firstEdit, fromB)));
		const got: { from: number; to: number; classes: string }[] = [];
		restyled(moved, tree, start, firstEdit, syntaxStyle, mark).between(
			start,
			end,
			(f, t, v) => void got.push({ from: f, to: t, classes: v.spec.class })
		);
		const want: { from: number; to: number; classes: string }[] = [];
		highlightTree(parser.parse(next.sliceString(start, end)), syntaxStyle, (f, t, c) =>
			want.push({ from: start + f, to: start + t, classes: c })
		);
		expect(paint(got, start, end)).toBe(paint(want, start, end));
	});
});
