import { afterEach, beforeEach, expect, test } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { flushSync } from 'svelte';
import { AppState } from './appState.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { toasts } from '../toast/toasts.svelte';
import { bufferText } from '../terminal/bufferText';
import { emulatorHistory } from '../terminal/fixtures/emulatorHistory';
import { RESTORE_PIECE } from '../terminal/storedHistory';

// The largest session comes back without holding the page: its terminals' histories go into
// real emulators a piece at a time, each piece parsed in a turn of its own, however fast the
// machine (a whole history parsed at once held the page, dozens of times over).

let bridge: FakeBridge;
let restore: () => void;
const stops: (() => void)[] = [];

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	for (const cmd of [
		'sync_theme_menu',
		'sync_lang_menu',
		'git_branch',
		'frontend_log',
		'watch_workspace',
		'unwatch_workspace',
		'session_save'
	])
		bridge.resolve(cmd, null);
	bridge.reject('release_ship_plan', 'not-a-repository');
	bridge.reject('installed_version', 'not-implemented');
	bridge.resolve('pty_spawn', 1);
	bridge.resolve('list_dir', []);
});

afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	toasts.dispose();
	restore();
});

const lineOf = (s: number, i: number) => `-rw-r--r-- 1 user staff ${(i * 7919 + s) % 99999} Dec 15 18:00 file-${i}.txt`;
// A piece and a half of listing lines: each history is cut once at least.
const LINES = Math.ceil((1.5 * RESTORE_PIECE) / lineOf(0, 0).length);
const historyOf = (s: number) => Array.from({ length: LINES }, (_, i) => lineOf(s, i)).join('\n') + '\n';

function largestSession() {
	const projects = Array.from({ length: 32 }, (_, p) => `/w/project-${p}`);
	const tabs = Array.from({ length: 40 }, (_, t) => ({ path: `${projects[t % 32]}/file-${t}.ts`, draft: `draft ${t}\n` }));
	const sessions = Array.from({ length: 64 }, (_, s) => ({
		projectRoot: projects[s % 32],
		name: `shell ${s}`,
		cwd: null,
		agent: null,
		agentSessionId: null,
		history: historyOf(s),
		active: s < 32
	}));
	return { version: 1, savedAt: 1, projects, activeProject: projects[0], tabs, activeTab: tabs[0].path, sessions, layout: {} };
}

/**
 * A pane as the page mounts it out of view: a real emulator not put into the page, and the
 * pane's own history writer. `parsed` is told how much the emulator parsed after each write.
 */
function emulatorPane(parsed: (chars: number) => void) {
	const { term, history } = emulatorHistory(false);
	const write = term.write.bind(term);
	term.write = (data: string | Uint8Array, done?: () => void) =>
		write(data, () => {
			parsed(data.length);
			done?.();
		});
	const pane = {
		restoreHistory: (text: string) => history.restore(text),
		writeNotice: (text: string) => term.write(`\r\n${text}\r\n`),
		releaseOutput: () => {},
		refitNow: () => {},
		setTheme: () => {},
		setFontSize: () => {},
		focusTerm: () => {},
		readHistory: async () => history.get(),
		getHistory: () => history.get(),
		runCommandWhenReady: async () => {}
	};
	return { term, pane: pane as unknown as Parameters<AppState['panes']['set']>[1] };
}

async function until(test: () => boolean, what: string): Promise<void> {
	const end = Date.now() + 60_000;
	while (!test()) {
		if (Date.now() > end) throw new Error(`still waiting for ${what}`);
		await new Promise((r) => setTimeout(r, 5));
	}
}

test('a restore of 40 tabs and 64 terminals parses each history a piece per turn of the page', async () => {
	const stored = largestSession();
	bridge.resolve('session_load', JSON.stringify(stored));
	bridge.answer('read_file', ({ path }) => `export const at = ${JSON.stringify(path)};\n`);
	// What the emulators parse in each synchronous run of the page: a run ends where the
	// microtasks queued in it run.
	const runs: number[] = [];
	let inRun = false;
	const parsed = (chars: number) => {
		if (!inRun) {
			inRun = true;
			runs.push(0);
			queueMicrotask(() => (inRun = false));
		}
		runs[runs.length - 1] += chars;
	};
	const app = new AppState({ store: null, themeRoot: null });
	const started = app.startApp();
	const terms = new Map<number, Terminal>();
	stops.push(
		$effect.root(() => {
			app.installEffects();
			// The terminal area: a pane mounts once its session may.
			$effect(() => {
				for (const s of app.sessions.all) {
					if (!app.panes.mountable(s.id) || terms.has(s.id)) continue;
					const { term, pane } = emulatorPane(parsed);
					terms.set(s.id, term);
					app.panes.set(s.id, pane);
				}
			});
		}),
		() => app.dispose(),
		() => terms.forEach((t) => t.dispose())
	);
	flushSync();
	expect(await started).toBe('restored');
	await until(() => app.sessions.all.length === 64 && app.sessionStore.terminals.pending.size === 0, 'every terminal to hold its history');

	expect(app.tabs.list).toHaveLength(40);
	expect(terms.size).toBe(64);
	for (const s of app.sessions.all) {
		const index = stored.sessions.findIndex((stored) => stored.name === s.name);
		const text = bufferText(terms.get(s.id)!.buffer.active);
		expect(text.includes(`${lineOf(index, 0)}\n${lineOf(index, 1)}\n`), s.name).toBe(true);
		expect(text.includes(lineOf(index, LINES - 1)), s.name).toBe(true);
	}
	const total = runs.reduce((a, b) => a + b, 0);
	expect(total).toBeGreaterThan(64 * historyOf(0).length);
	// No run of the page parsed more than a piece (and the notice after the last one).
	expect(Math.max(...runs)).toBeLessThanOrEqual(RESTORE_PIECE + 200);
	expect(runs.length).toBeGreaterThanOrEqual(64 * Math.ceil(historyOf(0).length / RESTORE_PIECE));
}, 120_000);
