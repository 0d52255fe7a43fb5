import { afterEach, beforeAll, beforeEach, expect, test, vi, type MockInstance } from 'vitest';
import { RecentWrites } from '../files/recentWrites';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { showAttentionToast, toasts } from '../toast/toasts.svelte';
import { documentsChunk } from './documentsChunk';
import { Tabs } from './tabs.svelte';

// A save the back end refuses says why in words and keeps the edits: the tab stays dirty, with
// its text, so nothing typed is lost.

let bridge: FakeBridge;
let restore: () => void;
let tabs: Tabs;
let shown: MockInstance<typeof toasts.show>;

beforeAll(() => documentsChunk.load());

beforeEach(async () => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	bridge.answer('read_file', (args) => fileAnswer('on disk\n', args));
	shown = vi.spyOn(toasts, 'show');
	tabs = new Tabs({ expandEditor: () => {}, writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' } });
	await tabs.restoring.restore([{ path: '/p/notes.md', draft: 'typed\n' }], '/p/notes.md', {
		rootFor: () => '/p',
		opened: Promise.resolve(),
		laterDraft: () => null
	});
});

afterEach(() => {
	shown.mockRestore();
	toasts.dispose();
	setLang('en');
	restore();
});

test.each([
	{ error: 'read-only', lang: 'en', want: 'Could not save notes.md: the file is read-only' },
	{ error: 'read-only', lang: 'cs', want: 'Nepodařilo se uložit notes.md: soubor je jen pro čtení' },
	{
		error: 'incomplete-save:/p/.notes.md.42-7.kivo-bak',
		lang: 'en',
		want: 'Could not save notes.md: the file may be incomplete; its previous text is kept in /p/.notes.md.42-7.kivo-bak'
	},
	{ error: 'No space left on device (os error 28)', lang: 'en', want: 'Could not save notes.md: No space left on device (os error 28)' }
] as const)('$error ($lang)', async ({ error, lang, want }) => {
	setLang(lang);
	bridge.reject('write_file', error);
	expect(await tabs.saving.saveActive()).toBe(false);
	expect(bridge.callsOf('write_file')).toHaveLength(1);
	expect(shown.mock.calls.map(([message]) => message)).toEqual([want]);
	const tab = tabs.byId('/p/notes.md')!;
	expect(tab.dirty).toBe(true);
	expect(tabs.docs.textOf(tab.id)).toBe('typed\n');
});

test('a save that fails is told at once, ahead of the toast on show and those waiting', async () => {
	shown.mockRestore();
	showAttentionToast('an earlier notice');
	showAttentionToast('a notice waiting');
	bridge.reject('write_file', 'read-only');
	expect(await tabs.saving.saveActive()).toBe(false);
	// On show once the notice before it has slid away: well before that notice's own time ran out.
	await vi.waitFor(() => expect(toasts.current?.message).toBe('Could not save notes.md: the file is read-only'), { timeout: 2000 });
	// The others are still told, after it.
	expect(toasts.waiting.map((t) => t.message)).toEqual(['an earlier notice', 'a notice waiting']);
});
