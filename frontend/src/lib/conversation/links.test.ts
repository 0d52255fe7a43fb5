import { afterEach, describe, expect, test } from 'vitest';
import { installFakeBridge } from '../ipc/fake';
import { copyText, openLink } from './links';

describe('links', () => {
	let restore = () => {};
	afterEach(() => restore());

	test.each([
		{
			name: 'a link the desktop refuses',
			command: 'open_url',
			run: () => openLink(new Event('click', { cancelable: true }), 'https://example.com/x'),
			logged: 'open link: no browser'
		},
		{ name: 'a copy the clipboard refuses', command: 'clipboard_copy', run: () => copyText('ls -la'), logged: 'copy: no browser' }
	])('$name goes to the page log', async ({ command, run, logged }) => {
		const fake = installFakeBridge();
		restore = fake.restore;
		fake.bridge.reject(command, 'no browser').resolve('frontend_log', null);
		run();
		await new Promise((r) => setTimeout(r, 0));
		expect(fake.bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: logged }]);
	});

	test('a link opened stays out of the page and logs nothing', async () => {
		const fake = installFakeBridge();
		restore = fake.restore;
		fake.bridge.resolve('open_url', null).resolve('frontend_log', null);
		const click = new Event('click', { cancelable: true });
		openLink(click, 'https://example.com/docs');
		await new Promise((r) => setTimeout(r, 0));
		expect([click.defaultPrevented, fake.bridge.callsOf('open_url'), fake.bridge.callsOf('frontend_log')]).toEqual([
			true,
			[{ url: 'https://example.com/docs' }],
			[]
		]);
	});
});
