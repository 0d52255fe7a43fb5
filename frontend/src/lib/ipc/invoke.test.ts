import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { FakeBridge, installFakeBridge } from './fake';
import { NO_BRIDGE, channel, errorString, invoke, invokeIgnored, listen, pieceBytes } from './invoke';
import { askNative, chooseFiles, chooseFolder, chooseSavePath } from '../native/dialogs';

let bridge: FakeBridge;
let restore: () => void;

beforeEach(() => ({ bridge, restore } = installFakeBridge()));
afterEach(() => restore());

describe('invoke', () => {
	test('passes the arguments and resolves with the value', async () => {
		bridge.answer('list_dir', (args) => [{ name: 'a', path: `${args.path}/a`, is_dir: false }]);
		await expect(invoke('list_dir', { path: '/p' })).resolves.toEqual([{ name: 'a', path: '/p/a', is_dir: false }]);
		expect(bridge.callsOf('list_dir')).toEqual([{ path: '/p' }]);
	});

	test('a call without arguments sends an empty object', async () => {
		bridge.resolve('git_branch', 'main');
		await invoke('git_branch');
		expect(bridge.calls[0].args).toEqual({});
	});

	test.each([
		{ name: 'null', value: null },
		{ name: 'nothing', value: undefined }
	])('an answer of $name is an absent value, not a failure', async ({ value }) => {
		bridge.resolve('read_note', value);
		await expect(invoke('read_note')).resolves.toBeNull();
	});

	test.each([
		{ name: 'an error string stays as it is', error: 'too-large:13631488', want: 'too-large:13631488' },
		{ name: 'an OS text stays as it is', error: 'No such file or directory (os error 2)', want: 'No such file or directory (os error 2)' },
		{ name: 'an Error becomes its message', error: new TypeError('boom'), want: 'boom' },
		{ name: 'an object becomes its JSON', error: { code: 7 }, want: '{"code":7}' },
		{ name: 'null becomes a text', error: null, want: 'unknown error' }
	])('$name', async ({ error, want }) => {
		bridge.reject('write_file', error);
		await expect(invoke('write_file')).rejects.toBe(want);
	});

	test('an unknown command fails with a string', async () => {
		await expect(invoke('no_such_command')).rejects.toBeTypeOf('string');
	});

	test('outside the app every call fails cleanly', async () => {
		restore();
		await expect(invoke('frontend_log', { level: 'info', message: 'x' })).rejects.toBe(NO_BRIDGE);
		expect(listen('kivo://set-theme', () => {})).toBeTypeOf('function');
		expect(() => invokeIgnored('sync_theme_menu', { theme: 'glass' })).not.toThrow();
		const ch = channel(() => {});
		expect(ch.onmessage).toBeTypeOf('function');
	});

	test('an ignored call swallows its failure', async () => {
		bridge.reject('sync_theme_menu', 'menu-gone');
		invokeIgnored('sync_theme_menu', { theme: 'glass' });
		await Promise.resolve();
		expect(bridge.callsOf('sync_theme_menu')).toEqual([{ theme: 'glass' }]);
	});

	test("an ignored call's failure goes to the page's log", async () => {
		bridge.reject('unwatch_workspace', 'not watched');
		bridge.resolve('frontend_log', null);
		invokeIgnored('unwatch_workspace', { root: '/p' });
		await new Promise((r) => setTimeout(r, 0));
		expect(bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: 'unwatch_workspace: not watched' }]);
	});

	test('errorString keeps strings and names the rest', () => {
		expect(errorString('exists')).toBe('exists');
		expect(errorString(new Error(''))).toBe('Error');
		expect(errorString(42)).toBe('42');
	});
});

describe('events and channels', () => {
	test('listen delivers payloads until unlistened', () => {
		const got: unknown[] = [];
		const stop = listen('kivo://set-theme', (p) => got.push(p));
		bridge.emit('kivo://set-theme', 'zenith');
		bridge.emit('kivo://set-lang', 'cs');
		stop();
		bridge.emit('kivo://set-theme', 'glass');
		expect(got).toEqual(['zenith']);
		expect(bridge.listenerCount('kivo://set-theme')).toBe(0);
	});

	test('a channel passed as an argument receives its pieces in order', async () => {
		const pieces: unknown[] = [];
		const onData = channel((p) => pieces.push(p));
		bridge.answer('pty_spawn', (args) => {
			bridge.push(args.onData as typeof onData, new Uint8Array([104, 105]), new Uint8Array(0));
			return 1;
		});
		await expect(invoke('pty_spawn', { cols: 80, rows: 24, onData })).resolves.toBe(1);
		expect(bridge.channels).toHaveLength(1);
		expect(pieces.map((p) => Array.from(pieceBytes(p) ?? []))).toEqual([[104, 105], []]);
	});

	test('pieceBytes takes both byte forms and nothing else', () => {
		expect(pieceBytes(new Uint8Array([1]).buffer)).toEqual(new Uint8Array([1]));
		expect(pieceBytes({ kind: 'modify', paths: [] })).toBeNull();
		expect(pieceBytes('text')).toBeNull();
	});
});

describe('native dialogs', () => {
	test('a yes/no question is a warning titled Kivo', async () => {
		bridge.nextDialog(true);
		await expect(askNative('Close the project?')).resolves.toBe(true);
		expect(bridge.dialogCalls[0]).toEqual({
			kind: 'message',
			options: { title: 'Kivo', message: 'Close the project?', kind: 'warning', buttons: 'yesNo' }
		});
		await expect(askNative('Again?')).resolves.toBe(false);
	});

	test('choosers give paths or nothing', async () => {
		bridge.nextDialog('/home/u/p').nextDialog(null).nextDialog(['/a', '/b']).nextDialog(null).nextDialog('/s.txt');
		await expect(chooseFolder({ title: 'Add project' })).resolves.toBe('/home/u/p');
		expect(bridge.dialogCalls[0].options).toEqual({ title: 'Add project', directory: true, multiple: false });
		await expect(chooseFolder()).resolves.toBeNull();
		await expect(chooseFiles()).resolves.toEqual(['/a', '/b']);
		await expect(chooseFiles()).resolves.toEqual([]);
		await expect(chooseSavePath()).resolves.toBe('/s.txt');
	});

	test('a failing dialog rejects with a string', async () => {
		bridge.failDialog(new Error('no portal'));
		await expect(chooseFolder()).rejects.toBe('no portal');
		restore();
		await expect(askNative('x')).rejects.toBe(NO_BRIDGE);
	});
});

describe('errorString in its log form', () => {
	class Custom {
		toString() {
			return 'custom reason';
		}
	}
	const cyclic: Record<string, unknown> = { a: 1 };
	cyclic.self = cyclic;
	test.each([
		{ name: 'a string', reason: 'not-utf8', want: 'not-utf8' },
		{ name: 'an Error', reason: new RangeError('too far'), want: 'RangeError: too far' },
		{ name: 'a plain object', reason: { code: 'exists', path: '/a' }, want: '{"code":"exists","path":"/a"}' },
		{ name: 'an array', reason: [1, 'two'], want: '[1,"two"]' },
		{ name: 'an object of a class', reason: new Custom(), want: 'custom reason' },
		{ name: 'a cyclic object', reason: cyclic, want: '[object Object]' },
		{ name: 'undefined', reason: undefined, want: 'undefined' },
		{ name: 'null', reason: null, want: 'null' },
		{ name: 'a number', reason: 7, want: '7' }
	])('$name', ({ reason, want }) => expect(errorString(reason, 'log')).toBe(want));

	// The same values in the form shown to the user differ only here.
	test.each([
		{ name: 'an Error', reason: new RangeError('too far'), want: 'too far' },
		{ name: 'an object of a class', reason: new Custom(), want: '{}' },
		{ name: 'undefined', reason: undefined, want: 'unknown error' },
		{ name: 'null', reason: null, want: 'unknown error' }
	])('message form: $name', ({ reason, want }) => expect(errorString(reason)).toBe(want));
});
