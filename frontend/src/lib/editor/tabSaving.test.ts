import { afterEach, beforeEach, expect, test } from 'vitest';
import { RecentWrites } from '../files/recentWrites';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { livePreviewUrls, previewBytes } from './previewUrls';
import { Tabs } from './tabs.svelte';

// "Load from disk" of a preview tab whose file was removed and put back: the file's bytes are
// read again as a preview (a read as text would answer "binary"), and the conflict is cleared.

let bridge: FakeBridge;
let restore: () => void;
let tabs: Tabs;
let bytes: string;

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	bridge.reject('read_file', 'binary');
	bytes = 'iVBORw==';
	bridge.answer('read_preview', () => ({ mime: 'image/png', base64: bytes }));
	tabs = new Tabs({ expandEditor: () => {}, writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' } });
});

afterEach(() => {
	tabs.dispose();
	toasts.dispose();
	restore();
});

test.each([
	{ kind: 'image', path: '/p/logo.png' },
	{ kind: 'pdf', path: '/p/manual.pdf' }
])('a $kind tab in conflict takes its file again and is clear', async ({ path }) => {
	await tabs.openFile(path);
	const tab = tabs.byId(path)!;
	const old = tab.preview!.url;
	tabs.marks.markConflict(tab);
	bytes = 'AAECAw==';
	await tabs.saving.loadFromDisk(path);
	const now = tabs.byId(path)!;
	expect(now.conflict).toBe(false);
	expect(now.preview!.url).not.toBe(old);
	expect([...(await previewBytes(now.preview!.url))!]).toEqual([0, 1, 2, 3]);
	// The old bytes are let go; no text read, no toast.
	expect(await previewBytes(old)).toBeNull();
	expect(livePreviewUrls()).toBe(1);
	expect(bridge.callsOf('read_file')).toEqual([]);
	expect(toasts.current).toBeNull();
});

test('a preview that cannot be read again says why and stays in conflict', async () => {
	await tabs.openFile('/p/logo.png');
	const tab = tabs.byId('/p/logo.png')!;
	const url = tab.preview!.url;
	tabs.marks.markConflict(tab);
	bridge.reject('read_preview', 'No such file or directory (os error 2)');
	await tabs.saving.loadFromDisk('/p/logo.png');
	expect(tab.conflict).toBe(true);
	expect(tab.preview!.url).toBe(url);
	expect(toasts.current?.message).toContain('No such file or directory');
});
