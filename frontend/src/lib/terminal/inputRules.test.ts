import { describe, expect, test } from 'vitest';
import { commandText, messageText, paneKeyAction, sanitizeTyped, sourceLine } from './inputRules';
import { statusOf } from './paneStatus';

const key = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}, code?: string) => ({
	type: 'keydown',
	key,
	code,
	ctrlKey: !!mods.ctrl,
	altKey: !!mods.alt,
	shiftKey: !!mods.shift,
	metaKey: !!mods.meta
});

describe('keys in a terminal', () => {
	test.each([
		{ name: 'Ctrl+Backspace erases the line', press: key('Backspace', { ctrl: true }), action: { kind: 'send', data: '\x15' } },
		{ name: 'Ctrl+Left to the start', press: key('ArrowLeft', { ctrl: true }), action: { kind: 'send', data: '\x01' } },
		{ name: 'Ctrl+Right to the end', press: key('ArrowRight', { ctrl: true }), action: { kind: 'send', data: '\x05' } },
		{ name: 'Alt+Backspace erases a word', press: key('Backspace', { alt: true }), action: { kind: 'send', data: '\x17' } },
		{ name: 'Alt+Left word back', press: key('ArrowLeft', { alt: true }), action: { kind: 'send', data: '\x1bb' } },
		{ name: 'Alt+Right word forward', press: key('ArrowRight', { alt: true }), action: { kind: 'send', data: '\x1bf' } },
		{ name: "Ctrl+C is the shell's interrupt", press: key('c', { ctrl: true }), action: { kind: 'terminal' } },
		{ name: "Ctrl+V is the shell's", press: key('v', { ctrl: true }), action: { kind: 'terminal' } },
		{ name: 'Ctrl+Shift+V pastes', press: key('V', { ctrl: true, shift: true }), action: { kind: 'paste' } },
		{ name: 'Ctrl+Shift+V on another layout', press: key('м', { ctrl: true, shift: true }, 'KeyV'), action: { kind: 'paste' } },
		{ name: 'Ctrl+Shift+C without a selection', press: key('C', { ctrl: true, shift: true }), action: { kind: 'terminal' } },
		{ name: "Ctrl+J is the shell's", press: key('j', { ctrl: true }), action: { kind: 'terminal' } },
		{ name: 'Ctrl+Shift+J toggles the terminal', press: key('J', { ctrl: true, shift: true }), action: { kind: 'shortcut' } },
		{ name: 'Ctrl+Enter starts claude', press: key('Enter', { ctrl: true }), action: { kind: 'shortcut' } },
		{ name: 'Ctrl+2 selects a tab', press: key('2', { ctrl: true }), action: { kind: 'shortcut' } },
		{ name: 'Alt+Enter stays in the terminal', press: key('Enter', { alt: true }), action: { kind: 'terminal' } },
		{ name: 'plain letters', press: key('a'), action: { kind: 'terminal' } },
		{ name: 'key-up goes to the terminal', press: { ...key('Backspace', { ctrl: true }), type: 'keyup' }, action: { kind: 'terminal' } }
	])('$name', ({ press, action }) => expect(paneKeyAction(press, false)).toEqual(action));

	test('Ctrl+Shift+C with a selection copies', () => {
		expect(paneKeyAction(key('C', { ctrl: true, shift: true }), true)).toEqual({ kind: 'copy' });
	});
});

describe('typed and pasted text', () => {
	test.each([
		{ name: 'escape and controls removed', input: 'a\x1b[201~b\x03c\x00', out: 'a[201~bc' },
		{ name: 'tab and line feed stay', input: 'a\tb\nc', out: 'a\tb\nc' },
		{ name: 'CR LF and lone CR become LF', input: 'a\r\nb\rc', out: 'a\nb\nc' },
		{ name: 'DEL and text beyond C0 stay', input: 'é\x7f€', out: 'é\x7f€' }
	])('$name', ({ input, out }) => expect(sanitizeTyped(input)).toBe(out));

	test.each([
		{ name: 'one line: no markers', input: 'hello', out: 'hello' },
		{ name: 'two lines: bracketed paste', input: 'one\r\ntwo', out: '\x1b[200~one\ntwo\x1b[201~' },
		{ name: 'an end marker inside cannot end the paste', input: 'a\n\x1b[201~rm', out: '\x1b[200~a\n[201~rm\x1b[201~' },
		{ name: 'empty', input: '', out: null },
		{ name: 'controls only', input: '\x1b\x07', out: null }
	])('message: $name', ({ input, out }) => expect(messageText(input)).toBe(out));

	test('commands and the staged-script line', () => {
		expect(commandText('echo a\necho b')).toBe('echo a\recho b\r');
		expect(sourceLine("/tmp/it's/launch-1.sh")).toBe(". '/tmp/it'\\''s/launch-1.sh'");
	});
});

test.each([
	{ busy: false, age: 0, status: 'idle' },
	{ busy: true, age: 3000, status: 'working' },
	{ busy: true, age: 3001, status: 'waiting' }
])('busy $busy, silent $age ms: $status', ({ busy, age, status }) => {
	expect(statusOf(busy, 10_000 - age, 10_000)).toBe(status);
});
