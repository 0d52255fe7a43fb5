import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { translate } from '../i18n/i18n.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { SessionSaver } from './sessionSave';
import { StoredParts } from './storedParts';

// The background saves (every 20 s, 4 s after a change) that fail are not silent: the first of a
// run of failures says why, the rest of the run does not repeat it, and once a save has worked
// the next failure says it again. Saving goes on at every turn. A quit's save says each failure.

const FULL = 'No space left on device (os error 28)';

let bridge: FakeBridge;
let restore: () => void;
let saver: SessionSaver;
let shown: string[];
let refuse: string | null;

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	refuse = null;
	let saved = 0;
	bridge.answer('session_save', () => {
		if (refuse !== null) throw refuse;
		return `v1-${++saved}`;
	});
	shown = [];
	const show = toasts.show.bind(toasts);
	vi.spyOn(toasts, 'show').mockImplementation((message, options) => {
		shown.push(message);
		return show(message, options);
	});
	saver = new SessionSaver({
		layout: { values: () => ({ sidebarWidth: 248, termHeight: 280, termVisible: true, editorCollapsed: false }) },
		projects: { list: [], activeId: null },
		tabs: {
			list: [],
			activeId: null,
			docs: {
				textOf: () => null,
				version: () => null,
				readStretches: async () => null,
				draftStored: () => false,
				fetchDraft: async () => {}
			},
			onDisk: { baseOf: () => null }
		},
		sessions: { sessionsOf: () => [], activeSessionOf: () => null },
		terminals: { pending: new Map(), historyOf: async () => '' },
		parts: new StoredParts(),
		mayStart: () => true,
		restored: () => Promise.resolve(),
		refreshAgents: async () => {},
		unavailable: () => {}
	});
});

afterEach(() => {
	vi.restoreAllMocks();
	toasts.dispose();
	restore();
});

const background = translate('sessionAutoSaveFailed', { reason: FULL });
const forced = translate('sessionSaveFailed', { reason: FULL });

test('one toast per run of failed background saves, again after a save that worked', async () => {
	const rounds: { fails: boolean; toasts: string[] }[] = [
		{ fails: true, toasts: [background] },
		{ fails: true, toasts: [] },
		{ fails: true, toasts: [] },
		{ fails: false, toasts: [] },
		{ fails: true, toasts: [background] },
		{ fails: true, toasts: [] }
	];
	for (const [i, round] of rounds.entries()) {
		refuse = round.fails ? FULL : null;
		const before = bridge.callsOf('session_save').length;
		const answer = await saver.saveSession();
		expect(answer === null, `round ${i}`).toBe(round.fails);
		// Each round tried to save.
		expect(bridge.callsOf('session_save').length, `round ${i}`).toBeGreaterThan(before);
		expect(shown.splice(0), `round ${i}`).toEqual(round.toasts);
	}
});

test('a quit’s save says every failure; background failures after it do not repeat it', async () => {
	refuse = FULL;
	expect(await saver.saveSession(true)).toBeNull();
	expect(await saver.saveSession(true)).toBeNull();
	expect(await saver.saveSession()).toBeNull();
	expect(shown).toEqual([forced, forced]);
	refuse = null;
	expect(await saver.saveSession()).toBe('v1-1');
	refuse = FULL;
	expect(await saver.saveSession()).toBeNull();
	expect(shown).toEqual([forced, forced, background]);
});
