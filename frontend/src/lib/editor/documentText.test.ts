import { describe, expect, test } from 'vitest';
import { crlfAfterReplace, fromDisk, minimalChange, toDisk } from './documentText';

describe('line ends', () => {
	test.each([
		{ name: 'plain lf', disk: 'a\nb\n', editor: 'a\nb\n', crlf: false, back: 'a\nb\n' },
		{ name: 'crlf', disk: 'a\r\nb\r\n', editor: 'a\nb\n', crlf: true, back: 'a\r\nb\r\n' },
		// A mixed file comes back with "\r\n" everywhere.
		{ name: 'mixed', disk: 'a\r\nb\nc', editor: 'a\nb\nc', crlf: true, back: 'a\r\nb\r\nc' },
		{ name: 'lone cr stays', disk: 'a\rb', editor: 'a\rb', crlf: false, back: 'a\rb' },
		{ name: 'empty', disk: '', editor: '', crlf: false, back: '' }
	])('$name', ({ disk, editor, crlf, back }) => {
		const got = fromDisk(disk);
		expect(got).toEqual({ text: editor, crlf });
		expect(toDisk(got.text, got.crlf)).toBe(back);
	});

	test.each([
		{ name: 'crlf text', text: 'x\r\ny', before: false, want: true },
		{ name: 'lf text', text: 'x\ny', before: true, want: false },
		{ name: 'no line end keeps crlf', text: 'xy', before: true, want: true },
		{ name: 'no line end keeps lf', text: 'xy', before: false, want: false }
	])('after replace: $name', ({ text, before, want }) => expect(crlfAfterReplace(text, before)).toBe(want));
});

describe('minimalChange', () => {
	test.each([
		{ name: 'equal', old: 'abc', next: 'abc', want: null },
		{ name: 'insert middle', old: 'abcd', next: 'abXcd', want: { from: 2, to: 2, insert: 'X' } },
		{ name: 'delete end', old: 'abcd', next: 'ab', want: { from: 2, to: 4, insert: '' } },
		{ name: 'replace all', old: 'abc', next: 'xyz', want: { from: 0, to: 3, insert: 'xyz' } },
		{ name: 'from empty', old: '', next: 'hi', want: { from: 0, to: 0, insert: 'hi' } },
		// Prefix and suffix overlap in a repeated run: the suffix never reaches into the prefix.
		{ name: 'repeated run', old: 'aaa', next: 'aaaa', want: { from: 3, to: 3, insert: 'a' } },
		{ name: 'shrink run', old: 'aaaa', next: 'aa', want: { from: 2, to: 4, insert: '' } }
	])('$name', ({ old, next, want }) => {
		const change = minimalChange(old, next);
		expect(change).toEqual(want);
		if (change) expect(old.slice(0, change.from) + change.insert + old.slice(change.to)).toBe(next);
	});
});
