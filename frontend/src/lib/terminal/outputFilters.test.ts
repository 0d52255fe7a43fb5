import { describe, expect, test } from 'vitest';
import {
	RESET_TAIL,
	capture,
	cleanForReplay,
	colourFix,
	hasReplayControls,
	modeFilter,
	queryFilter,
	toCrLf,
	trimHistory
} from './outputFilters';

const E = '\x1b';
const A = `${E}[39;48;2;30;30;30m`;
const B = `${E}[48;2;30;30;30m`;
const C = `${E}[1m${E}[2m› ${E}[22m${E}[22m`;
const FIXED = `${E}[49;97m`;
const FIXED_C = `${E}[1m${E}[2m${E}[97m› ${E}[22m${E}[22m`;

/** Runs pieces through the fix one after another, as live output arrives. */
function run(pieces: string[]): { out: string; carries: string[] } {
	let carry = '';
	let out = '';
	const carries: string[] = [];
	for (const piece of pieces) {
		const r = colourFix(carry, piece);
		out += r.text;
		carry = r.carry;
		carries.push(carry);
	}
	return { out, carries };
}

describe('colourFix', () => {
	test.each([
		{ name: 'A whole', pieces: [`x${A}y`], out: `x${FIXED}y`, carry: '' },
		{ name: 'B whole', pieces: [`${B}text`], out: `${FIXED}text`, carry: '' },
		{ name: 'C whole', pieces: [`${C}ask`], out: `${FIXED_C}ask`, carry: '' },
		{ name: 'B split after ESC', pieces: [`ab${E}`, '[48;2;30;30;30mz'], out: `ab${FIXED}z`, carry: '' },
		{ name: 'B split inside its numbers', pieces: [`ab${E}[48;2;30`, ';30;30mz'], out: `ab${FIXED}z`, carry: '' },
		{ name: 'A split in three', pieces: [`${E}[39;4`, '8;2;30;3', '0;30mq'], out: `${FIXED}q`, carry: '' },
		{ name: 'C split inside the marker', pieces: [`${E}[1m${E}[2m`, `› ${E}[22m${E}[22m`], out: FIXED_C, carry: '' },
		// The held ending turned out to be another sequence: it is written unchanged.
		{ name: 'a held start that became another colour', pieces: [`a${E}[4`, '8;5;1m'], out: `a${E}[48;5;1m`, carry: '' },
		{ name: 'an ending that may still start B is held', pieces: [`hello${E}[48;2`], out: 'hello', carry: `${E}[48;2` },
		{ name: 'a lone ESC at the end is held', pieces: [`hi${E}`], out: 'hi', carry: E },
		{ name: 'a complete other sequence at the end is not held', pieces: [`hi${E}[0m`], out: `hi${E}[0m`, carry: '' },
		{ name: 'plain text passes', pieces: ['plain text\r\n'], out: 'plain text\r\n', carry: '' }
	])('$name', ({ pieces, out, carry }) => {
		const r = run(pieces);
		expect(r.out).toBe(out);
		expect(r.carries.at(-1)).toBe(carry);
	});
});

describe('queryFilter', () => {
	test.each([
		{ name: 'colour query ended by BEL', input: `a${E}]11;?\x07b`, out: 'ab' },
		{ name: 'colour answer ended by ST', input: `a${E}]10;rgb:ffff/ffff/ffff${E}\\b`, out: 'ab' },
		{ name: 'status request', input: `a${E}[5nb${E}[?6n`, out: 'ab' },
		{ name: 'status request without digits', input: `a${E}[nb`, out: 'ab' },
		{ name: 'cursor position report', input: `a${E}[12;40Rb`, out: 'ab' },
		{ name: 'device attributes', input: `${E}[c${E}[>0c${E}[?1;2c${E}[=c!`, out: '!' },
		{ name: 'capability request', input: `a${E}P+q544e${E}\\b${E}P$qm${E}\\c`, out: 'abc' },
		{ name: 'colours and titles stay', input: `${E}[31mred${E}[0m${E}]0;title\x07`, out: `${E}[31mred${E}[0m${E}]0;title\x07` },
		{ name: 'cursor moves stay', input: `${E}[12;40H${E}[2J`, out: `${E}[12;40H${E}[2J` }
	])('$name', ({ input, out }) => expect(queryFilter(input)).toBe(out));
});

describe('modeFilter', () => {
	test.each([
		{ name: 'alternate screen and cursor removed whole', input: `a${E}[?1049;25hb`, out: 'ab' },
		{ name: 'one kept mode of two', input: `${E}[?1049;12h`, out: `${E}[?12h` },
		{ name: 'reset keeps its letter', input: `${E}[?12;2004l`, out: `${E}[?12l` },
		{ name: 'empty entries dropped', input: `${E}[?;12;;h`, out: `${E}[?12h` },
		{ name: 'mouse and paste modes', input: `${E}[?1000h${E}[?1006h${E}[?2004h`, out: '' },
		{ name: 'other modes stay', input: `${E}[?3h${E}[?1034h`, out: `${E}[?3h${E}[?1034h` },
		{ name: 'a switch of no modes goes', input: `${E}[?h`, out: '' }
	])('$name', ({ input, out }) => expect(modeFilter(input)).toBe(out));
});

describe('history capture', () => {
	test('a line feed 100 characters after the cut point: the text after it is kept', () => {
		const cut = 10_000;
		const text = 'x'.repeat(cut + 100) + '\n' + 'y'.repeat(240_000 - 101);
		expect(text.length).toBe(250_000);
		expect(capture('', text)).toBe('y'.repeat(240_000 - 101));
	});

	test('no line feed and no ESC within 8,000 characters: exactly 240,000 characters', () => {
		const text = 'a'.repeat(20_000) + '\n' + 'b'.repeat(230_000);
		const kept = capture('', text);
		expect(kept.length).toBe(240_000);
		expect(kept.endsWith('b')).toBe(true);
	});

	test('an ESC within reach (and no line feed) starts the kept text', () => {
		const text = 'a'.repeat(10_500) + `${E}[31m` + 'b'.repeat(239_495);
		expect(capture('', text).startsWith(`${E}[31mb`)).toBe(true);
	});

	test('queries are removed as output is captured', () => {
		expect(capture('one ', `${E}[6ntwo`)).toBe('one two');
	});

	test('a history under the limit is kept whole', () => {
		expect(trimHistory('abc')).toBe('abc');
	});
});

describe('replay', () => {
	test.each([
		{ name: 'plain lines', text: 'a\tb\nc\n', controls: false },
		{ name: 'a carriage return', text: 'a\r\n', controls: true },
		{ name: 'an escape', text: `${E}[0m`, controls: true },
		{ name: 'DEL', text: 'a\x7f', controls: true }
	])('$name', ({ text, controls }) => expect(hasReplayControls(text)).toBe(controls));

	test('cleaning for replay removes queries and modes, and fixes codex colours only for codex', () => {
		const stored = `${E}[12;1R${E}[?1049h${B}hi`;
		expect(cleanForReplay(stored, 'codex')).toBe(`${FIXED}hi`);
		expect(cleanForReplay(stored, 'claude')).toBe(`${B}hi`);
	});

	test('the reset tail ends with the colour reset', () => {
		expect(RESET_TAIL.startsWith(`${E}[?1049l${E}[?1000l`)).toBe(true);
		expect(RESET_TAIL.endsWith(`${E}[?7h${E}[r${E}[0m`)).toBe(true);
	});

	test('line ends become CR LF', () => {
		expect(toCrLf('a\nb\r\nc')).toBe('a\r\nb\r\nc');
	});
});
