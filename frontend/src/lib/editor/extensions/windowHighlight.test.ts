import { Text } from '@codemirror/state';
import { tags } from '@lezer/highlight';
import { describe, expect, test } from 'vitest';
import { languageFor } from '../languages';
import { syntaxStyle } from './syntaxColours';
import { highlightWindow } from './windowHighlight';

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
