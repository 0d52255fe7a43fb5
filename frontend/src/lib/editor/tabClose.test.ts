import { afterEach, beforeEach, expect, test } from 'vitest';
import { RecentWrites } from '../files/recentWrites';
import { fileAnswer, installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { Tabs } from './tabs.svelte';

// A note's tab whose draft is still in the session's store fetches it before the notes judge the
// note; a fetch that fails does not stop the close, and why it failed reaches the page's log.

const NOTE = '/p/.kivo-context/shared/idea.md';
const disk = new Map([
	['/p/a.ts', 'a\n'],
	[NOTE, 'idea\n']
]);

let bridge: FakeBridge;
let restore: () => void;

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('frontend_log', null);
	bridge.answer('read_file', (args) => fileAnswer(disk.get(args.path as string)!, args));
});

afterEach(() => {
	toasts.dispose();
	restore();
});

test.each([
	{ name: 'fetched', draft: () => Promise.resolve('idea, edited\n'), logged: [] },
	{ name: 'failing', draft: () => Promise.reject('draft store unreadable'), logged: ['note draft before close: draft store unreadable'] }
])('closing a note whose draft is in the store, the fetch $name', async ({ draft, logged }) => {
	const judged: (string | null)[] = [];
	const tabs: Tabs = new Tabs({
		expandEditor: () => {},
		writer: { recentWrites: new RecentWrites(), rootFor: () => '/p' },
		notes: {
			isNotePath: (path) => path === NOTE,
			changed: () => {},
			noteTabName: () => {},
			left: () => {},
			closing: async (tab) => {
				judged.push(tabs.docs.textOf(tab.id));
				tabs.marks.markClean(tab);
			}
		}
	});
	// The note is not the tab shown and its draft is longer than its file: it stays in the store.
	const later = (index: number) => (index === 1 ? { bytes: 999, text: draft } : null);
	await tabs.restoring.restore(
		[
			{ path: '/p/a.ts', draft: null },
			{ path: NOTE, draft: null }
		],
		'/p/a.ts',
		{
			rootFor: () => '/p',
			opened: Promise.resolve(),
			laterDraft: later
		}
	);
	expect(tabs.docs.draftStored(tabs.byId(NOTE)!.id)).toBe(true);

	expect(await tabs.closing.close(NOTE)).toBe(true);
	expect(judged).toEqual([logged.length === 0 ? 'idea, edited\n' : null]);
	expect(tabs.list.map((t) => t.id)).toEqual(['/p/a.ts']);
	const errors = bridge
		.callsOf('frontend_log')
		.filter((c) => c.level === 'error')
		.map((c) => c.message);
	expect(errors).toEqual(logged);
});
