import { describe, expect, test } from 'vitest';
import { jsonStringBytes, utf8Length } from './utf8';

const encoded = (text: string) => new TextEncoder().encode(text).length;

describe('text measures', () => {
	test.each([
		{ name: 'empty', text: '' },
		{ name: 'ascii code', text: 'fn main() {\n\tprintln!("hi \\\\ there");\r\n}' },
		{ name: 'controls a terminal writes', text: '\x1b[1;32mok\x1b[0m\x07\x00\b\f' },
		{ name: 'two- and three-byte characters', text: 'žluťoučký kůň ✓ → 日本' },
		{ name: 'a pair', text: 'emoji 😀 end' },
		{ name: 'a lone high surrogate', text: 'a\ud800b' },
		{ name: 'a lone low surrogate at the end', text: 'a\udc00' }
	])('$name', ({ text }) => {
		expect(jsonStringBytes(text)).toBe(encoded(JSON.stringify(text)));
		expect(utf8Length(text)).toBe(encoded(text));
	});
});
