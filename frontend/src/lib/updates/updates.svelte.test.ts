import { afterEach, expect, test } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { isNewerVersion, whatsNewBody } from './notes';
import { runningVersion, Updates, type ReleaseSection } from './updates.svelte';

// The dialog opens at once and its notes follow: until they come, it says nothing of there
// being none; once they came (or could not be had), it shows them or says so.

let restore = () => {};
afterEach(() => restore());

const NEWER = '99.0.0';
const SECTION = { version: NEWER, body: '### Added\n- **Faster search** finds files' };

/** Updates whose notes commands wait until the test answers them. */
function heldNotes(): { bridge: FakeBridge; updates: Updates; answer: (sections: ReleaseSection[] | null) => void } {
	const fake = installFakeBridge();
	restore = fake.restore;
	const waiting: ((sections: ReleaseSection[] | null) => void)[] = [];
	const held = () =>
		new Promise((resolve, reject) => waiting.push((sections) => (sections === null ? reject('not-found') : resolve(sections))));
	fake.bridge.resolve('installed_version', NEWER).answer('release_notes', held).answer('release_notes_history', held);
	const answer = (sections: ReleaseSection[] | null) => waiting.shift()!(sections);
	return { bridge: fake.bridge, updates: new Updates(async () => false), answer };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test.each([
	{ name: 'an update', mode: 'update' as const },
	{ name: 'the history', mode: 'history' as const }
])('$name: nothing said while the notes load, then the notes', async ({ mode }) => {
	const { updates, answer } = heldNotes();
	expect(isNewerVersion(NEWER, runningVersion)).toBe(true);
	if (mode === 'update') await updates.checkForUpdate();
	const showing = mode === 'update' ? updates.showUpdateNotes() : updates.showReleaseHistory();
	expect(updates.whatsNew).toMatchObject({ open: true, mode, loading: true, sections: [] });
	expect(whatsNewBody(updates.whatsNew)).toEqual({ kind: 'loading' });
	answer([SECTION]);
	await showing;
	expect(updates.whatsNew.loading).toBe(false);
	const body = whatsNewBody(updates.whatsNew);
	expect(body).toMatchObject({ kind: mode, none: false });
	expect(JSON.stringify(body)).toContain('Finds files');
});

test.each([
	{
		name: 'an update says no notes came',
		mode: 'update' as const,
		sections: [],
		want: { kind: 'update', none: true, first: [], skipped: [] }
	},
	{
		name: 'an update says so of notes that could not be read',
		mode: 'update' as const,
		sections: null,
		want: { kind: 'update', none: true, first: [], skipped: [] }
	},
	{
		name: 'the history says so of notes that could not be read',
		mode: 'history' as const,
		sections: null,
		want: { kind: 'history', none: true, sections: [] }
	}
])('once loaded, $name', async ({ mode, sections, want }) => {
	const { updates, answer } = heldNotes();
	if (mode === 'update') await updates.checkForUpdate();
	const showing = mode === 'update' ? updates.showUpdateNotes() : updates.showReleaseHistory();
	answer(sections);
	await showing;
	expect(whatsNewBody(updates.whatsNew)).toEqual(want);
});

test('closed and opened again while loading: the first answer neither ends the wait nor shows its notes', async () => {
	const { updates, answer } = heldNotes();
	const first = updates.showReleaseHistory();
	updates.closeWhatsNew();
	const second = updates.showReleaseHistory();
	answer([{ version: '0.0.1', body: '- Old' }]);
	await first;
	await settle();
	expect(whatsNewBody(updates.whatsNew)).toEqual({ kind: 'loading' });
	answer([SECTION]);
	await second;
	expect(updates.whatsNew.sections).toEqual([SECTION]);
	expect(updates.whatsNew.loading).toBe(false);
});
