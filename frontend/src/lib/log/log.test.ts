import { afterEach, describe, expect, test } from 'vitest';
import { installFakeBridge } from '../ipc/fake';
import { describeRejection, describeUncaught, frontendLog, installErrorForwarding } from './log';

describe('describeUncaught', () => {
	test('message, file and line', () => {
		expect(describeUncaught({ message: 'Error: boom', filename: 'kivo://localhost/_app/immutable/chunks/x.js', lineno: 12 })).toBe(
			'Error: boom @ kivo://localhost/_app/immutable/chunks/x.js:12'
		);
	});

	test('an event without a message takes the error', () => {
		expect(describeUncaught({ error: new Error('inner'), filename: 'a.js', lineno: 3 })).toBe('inner @ a.js:3');
	});
});

describe('describeRejection', () => {
	test('is prefixed for the log', () => {
		expect(describeRejection({ a: 1 })).toBe('unhandled rejection: {"a":1}');
	});
});

describe('installErrorForwarding', () => {
	let restore = () => {};
	afterEach(() => restore());

	test('forwards errors and rejections after one "frontend up"', () => {
		const listeners = new Map<string, (e: unknown) => void>();
		const target = { addEventListener: (type: string, l: (e: unknown) => void) => listeners.set(type, l) };
		const lines: string[] = [];
		installErrorForwarding(target, (level, message) => lines.push(`${level} ${message}`));
		listeners.get('error')!({ message: 'Error: t', filename: 'f.js', lineno: 9 });
		listeners.get('unhandledrejection')!({ reason: 'gone' });
		expect(lines).toEqual(['info frontend up', 'error Error: t @ f.js:9', 'error unhandled rejection: gone']);
	});

	test('sends frontend_log and ignores its failure', async () => {
		const fake = installFakeBridge();
		restore = fake.restore;
		fake.bridge.reject('frontend_log', 'broken');
		frontendLog('error', 'x');
		await new Promise((r) => setTimeout(r, 0));
		expect(fake.bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: 'x' }]);
	});
});
