import { afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { question } from '../dialogs/dialogs.svelte';
import { RecentWrites } from '../files/recentWrites';
import { translate } from '../i18n/i18n.svelte';
import { fileAnswer, fileFingerprint, installFakeBridge, type FakeBridge } from '../ipc/fake';
import type { StoredTab } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';
import { documentsChunk } from './documentsChunk';
import { Tabs } from './tabs.svelte';

// A stored draft knows the disk text it was made over. Restored over a file that no longer holds
// that text (changed from outside, whether the app was running or not), it comes back in
// conflict, as a change seen while it ran would have left it; a draft that left in conflict
// comes back so. Saving it then asks before anything is written over the file.

const PATH = '/p/response.js';
const ON_DISK = 'module.exports = res;\n';
const DRAFT = 'module.exports = res; // mine\n';
/** When the draft's base was read. */
const THEN = 1_700_000_000_000;

let bridge: FakeBridge;
let restore: () => void;
let disk: Map<string, { text: string; mtime: number }>;
let tabs: Tabs;

beforeAll(() => documentsChunk.load());

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	disk = new Map();
	bridge.answer('read_file', (args) => {
		const file = disk.get(args.path as string);
		if (!file) throw 'No such file or directory (os error 2)';
		return fileAnswer(file.text, args, file.mtime);
	});
	bridge.answer('write_file', ({ path, contents }) => {
		disk.set(path as string, { text: contents as string, mtime: THEN + 60_000 });
		return fileFingerprint(contents as string, THEN + 60_000);
	});
	tabs = new Tabs({ expandEditor: () => {}, writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' } });
});

afterEach(() => {
	question.pick('cancel');
	toasts.dispose();
	restore();
});

const base = fileFingerprint(ON_DISK, THEN);
const appended = ON_DISK + 'appended from a shell\n';

test.each([
	{ name: 'the file holds the text the draft was made over', stored: { base }, now: ON_DISK, conflict: false },
	{ name: 'the same text touched since', stored: { base }, now: ON_DISK, mtime: THEN + 5000, conflict: false },
	{ name: 'the file changed while the app was away', stored: { base }, now: appended, conflict: true },
	{ name: 'the file changed to other text of the same size', stored: { base }, now: ON_DISK.replace('res', 'req'), conflict: true },
	{ name: 'the draft left in conflict, its file since put back', stored: { base, conflict: true as const }, now: ON_DISK, conflict: true },
	{ name: 'a session stored without a base, its file changed', stored: {}, now: appended, conflict: false }
])('a restored draft: $name', async ({ stored, now, mtime, conflict }) => {
	disk.set(PATH, { text: now, mtime: mtime ?? THEN });
	const restored = await tabs.restoring.restore([{ path: PATH, draft: DRAFT, ...stored }], PATH);
	expect(restored).toBe(1);
	const tab = tabs.byId(PATH)!;
	expect(tabs.docs.textOf(tab.id)).toBe(DRAFT);
	expect({ dirty: tab.dirty, conflict: tab.conflict }).toEqual({ dirty: true, conflict });
	// The next save stores the file as read now as the draft's base.
	expect(tabs.onDisk.baseOf(tab.path!)).toEqual(fileFingerprint(now, mtime ?? THEN));
});

test('a draft kept in the store until its tab is shown comes back in conflict all the same', async () => {
	disk.set(PATH, { text: appended, mtime: THEN + 5000 });
	disk.set('/p/other.js', { text: 'other\n', mtime: THEN });
	const later = { bytes: DRAFT.length, text: async () => DRAFT };
	const stored: StoredTab[] = [
		{ path: '/p/other.js', draft: null },
		{ path: PATH, draft: null, base }
	];
	await tabs.restoring.restore(stored, '/p/other.js', {
		rootFor: () => '/p',
		opened: Promise.resolve(),
		laterDraft: (i) => (i === 1 ? later : null)
	});
	const tab = tabs.byId(PATH)!;
	expect(tabs.docs.draftStored(tab.id)).toBe(true);
	expect({ dirty: tab.dirty, conflict: tab.conflict }).toEqual({ dirty: true, conflict: true });
});

test('a draft that is the file’s text now is a clean tab, in conflict with nothing', async () => {
	disk.set(PATH, { text: DRAFT, mtime: THEN + 5000 });
	await tabs.restoring.restore([{ path: PATH, draft: DRAFT, base, conflict: true }], PATH);
	const tab = tabs.byId(PATH)!;
	expect({ dirty: tab.dirty, conflict: tab.conflict }).toEqual({ dirty: false, conflict: false });
});

test('saving a draft restored in conflict asks first and writes nothing until told to', async () => {
	disk.set(PATH, { text: appended, mtime: THEN + 5000 });
	await tabs.restoring.restore([{ path: PATH, draft: DRAFT, base }], PATH);
	const saving = tabs.saving.saveActive();
	await Promise.resolve();
	expect(question.open).toBe(true);
	expect(question.title).toBe(translate('conflictSaveTitle'));
	question.pick('cancel');
	expect(await saving).toBe(false);
	expect(bridge.callsOf('write_file')).toEqual([]);
	expect(disk.get(PATH)!.text).toBe(appended);

	const overwriting = tabs.saving.saveActive();
	await Promise.resolve();
	question.pick('overwrite');
	expect(await overwriting).toBe(true);
	const tab = tabs.byId(PATH)!;
	expect(disk.get(PATH)!.text).toBe(DRAFT);
	expect({ dirty: tab.dirty, conflict: tab.conflict }).toEqual({ dirty: false, conflict: false });
	// The file as written is what the next edits are made over.
	expect(tabs.onDisk.baseOf(tab.path!)).toEqual(fileFingerprint(DRAFT, THEN + 60_000));
});

test('loading from disk takes the file and its fingerprint, and clears the conflict', async () => {
	disk.set(PATH, { text: appended, mtime: THEN + 5000 });
	await tabs.restoring.restore([{ path: PATH, draft: DRAFT, base }], PATH);
	await tabs.saving.loadFromDisk(PATH);
	const tab = tabs.byId(PATH)!;
	expect(tabs.docs.textOf(tab.id)).toBe(appended);
	expect({ dirty: tab.dirty, conflict: tab.conflict }).toEqual({ dirty: false, conflict: false });
	expect(tabs.onDisk.baseOf(tab.path!)).toEqual(fileFingerprint(appended, THEN + 5000));
});
