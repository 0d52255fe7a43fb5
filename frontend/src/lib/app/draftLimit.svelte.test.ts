import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { mapStore } from '../prefs/mapStore';
import { AppState } from './appState.svelte';
import { setLang } from '../i18n/i18n.svelte';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { MAX_DRAFT_BYTES } from '../session/payload';

// A draft over the limit is left out of the stored session with one toast naming its tab, not
// one at every save while the tab stays too large.

let bridge: FakeBridge;
let restore: () => void;
let app: AppState;

beforeEach(async () => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	for (const cmd of ['frontend_log', 'git_branch', 'watch_workspace', 'unwatch_workspace']) bridge.resolve(cmd, null);
	bridge.reject('release_ship_plan', 'not-a-repository');
	bridge.resolve('session_load', '');
	bridge.resolve('session_save', 'v1-0-0000000000000000');
	bridge.answer('read_file', (args) => fileAnswer('small\n', args));
	const map = new Map<string, string>();
	const store = mapStore(map);
	app = new AppState({ store, themeRoot: null });
	await app.startApp();
	await app.tabs.openFile('/w/big.txt');
});

afterEach(() => {
	app.dispose();
	toasts.dispose();
	setLang('en');
	restore();
	vi.useRealTimers();
});

const huge = 'x'.repeat(MAX_DRAFT_BYTES + 1);

function edit(text: string) {
	const tab = app.tabs.byId('/w/big.txt')!;
	app.tabs.docs.setDraft(tab.id, text);
	app.tabs.marks.markDirty(tab);
}

/** Saves, then lets every toast run out; answers how many said the draft was too large. */
async function saveAndCount(): Promise<number> {
	const seen = new Set<number>();
	const look = () => {
		for (const t of [toasts.current, ...toasts.waiting]) if (t?.message.includes('too large to keep as a draft')) seen.add(t.id);
	};
	await app.sessionStore.saver.saveSession(false);
	look();
	for (let i = 0; i < 30; i++) {
		await vi.advanceTimersByTimeAsync(1000);
		look();
	}
	return seen.size;
}

test('a draft too large to keep is told once while it stays so, and again once it grows too large anew', async () => {
	edit(huge);
	expect(await saveAndCount()).toBe(1);
	expect(await saveAndCount()).toBe(0);
	// Small enough again, then too large once more.
	edit('small edit');
	expect(await saveAndCount()).toBe(0);
	edit(huge);
	expect(await saveAndCount()).toBe(1);
	const payload = JSON.parse(bridge.callsOf('session_save').at(-1)!.payload as string);
	expect(payload.tabs).toEqual([{ path: '/w/big.txt', draft: null }]);
}, 60_000);
