import { expect, test } from 'vitest';
import { detectIndentUnit } from './indentation';

const lines = (...rows: string[]) => rows.join('\n');

test.each([
	{ name: 'nothing indented', text: 'a\nb\nc', want: '  ' },
	{ name: 'empty', text: '', want: '  ' },
	{ name: 'tabs', text: lines('f() {', '\tx', '\t\ty', '\tz', '}'), want: '\t' },
	{ name: 'two spaces', text: lines('a:', '  b:', '    c', '  d'), want: '  ' },
	{ name: 'four spaces', text: lines('def f():', '    x', '        y', '    z'), want: '    ' },
	{ name: 'four with a stray two', text: lines(...Array(12).fill('    x'), '  y'), want: '    ' },
	{ name: 'eight spaces', text: lines('a', '        b', '                c'), want: '        ' },
	{ name: 'tabs outnumber spaces', text: lines('\ta', '\tb', '  c'), want: '\t' },
	{ name: 'spaces tie tabs', text: lines('\ta', '    b'), want: '    ' },
	{ name: 'odd widths only', text: lines('a', '   b', '   c'), want: '  ' },
	// Only the first 400 lines count: tabs further down do not change the answer.
	{ name: 'beyond 400 lines', text: lines(...Array(400).fill('    x'), ...Array(500).fill('\ty')), want: '    ' },
	{ name: 'blank indented lines do not count', text: lines('    ', '\tx'), want: '\t' }
])('$name', ({ text, want }) => expect(detectIndentUnit(text)).toBe(want));
