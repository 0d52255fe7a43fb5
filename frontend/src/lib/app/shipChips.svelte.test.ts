import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { flushSync } from 'svelte';
import { setLang } from '../i18n/i18n.svelte';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { mapStore } from '../prefs/mapStore';
import type { ProjectRecord } from '../projects/types';
import { SHOWN_ALONE_MS } from '../session/timings';
import type { ShipPlan } from '../ship/plan';
import { toasts } from '../toast/toasts.svelte';
import { AppState } from './appState.svelte';
import { answerPageBackground } from './pageAnswers';

// Every open project's card carries the chip of its own plan: the projects a restore brings back
// behind the shown one as much as the shown one, whichever of them is active.

let bridge: FakeBridge;
let restore: () => void;
let stops: (() => void)[];
/** The plan each root answers now; a test changes it to see the chips follow. */
let plans: Record<string, ShipPlan>;

const ready = (version: string, snapshot = `${version}-s`): ShipPlan => ({
	visible: true,
	status: 'ready',
	snapshot,
	proposedVersion: version,
	items: [{ identity: 'A' }],
	notes: [],
	attention: null
});
const blocked = (version: string): ShipPlan => ({
	...ready(version),
	status: 'blocked',
	attention: { code: 'missing-dependency', message: 'A is waiting for B.' }
});

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	stops = [];
	answerPageBackground(bridge);
	bridge.resolve('release_latest_run', null);
	bridge.answer('list_dir', () => []);
	plans = { '/w/alpha': ready('1.5.0'), '/w/beta': ready('2.0.1'), '/w/gamma': blocked('0.3.0') };
	bridge.answer('release_ship_plan', ({ root }) => plans[root as string]);
	bridge.answer('release_ship_snapshot', ({ root }) => ({ root, snapshot: plans[root as string].snapshot }));
	bridge.answer('release_start_check', ({ root, snapshot, version }) => ({
		runId: `check-${root}`,
		kind: 'check',
		status: 'checking',
		snapshot,
		version
	}));
	bridge.answer('release_run_status', ({ runId }) => ({ runId, kind: 'check', status: 'succeeded', updatedAt: 1 }));
});

afterEach(() => {
	for (const stop of stops.splice(0)) stop();
	toasts.dispose();
	setLang('en');
	restore();
	vi.useRealTimers();
});

/**
 * The cards' chips as the project column draws them: each card's chip read by an effect of its
 * own, made when its card first appears and kept while it is there.
 */
function drawCards(app: AppState): Map<string, string | null> {
	const chips = new Map<string, string | null>();
	const cards = new Map<number, () => void>();
	const chipOf = (p: ProjectRecord) => (app.ship.chipVisible(p) ? app.ship.entryText(p) : null);
	stops.push(
		$effect.root(() => {
			$effect(() => {
				for (const project of app.projects.ordered) {
					if (cards.has(project.id)) continue;
					const card = $effect.root(() => {
						$effect(() => void chips.set(project.name, chipOf(project)));
					});
					cards.set(project.id, card);
				}
			});
		}),
		() => cards.forEach((stop) => stop())
	);
	return chips;
}

/** The page started on a stored session of the three projects, its cards drawn from the first. */
async function restoreThree(active: string): Promise<{ app: AppState; chips: Map<string, string | null> }> {
	const session = {
		version: 1,
		savedAt: 1,
		projects: Object.keys(plans),
		activeProject: active,
		tabs: [],
		activeTab: null,
		sessions: [],
		layout: {}
	};
	bridge.resolve('session_load', JSON.stringify(session));
	const app = new AppState({ store: mapStore(new Map()), themeRoot: null });
	const chips = drawCards(app);
	const started = app.startApp();
	stops.push(
		$effect.root(() => app.installEffects()),
		app.startTimers(),
		() => app.dispose()
	);
	flushSync();
	await vi.advanceTimersByTimeAsync(100);
	expect(await started).toBe('restored');
	return { app, chips };
}

const settle = async () => {
	await vi.advanceTimersByTimeAsync(SHOWN_ALONE_MS + 3000);
	flushSync();
};

test.each(['/w/alpha', '/w/beta', '/w/gamma'])(
	"three projects restored with %s shown: each card's chip follows its own plan, whichever is active",
	async (shown) => {
		const { app, chips } = await restoreThree(shown);
		await settle();
		expect(app.projects.list.map((p) => p.root)).toEqual(['/w/alpha', '/w/beta', '/w/gamma']);
		expect(Object.fromEntries(chips)).toEqual({
			alpha: '1.5.0 ready to ship',
			beta: '2.0.1 ready to ship',
			gamma: '0.3.0 needs attention'
		});

		// Each project in turn becomes active and its plan moves on: its chip follows, the others keep theirs.
		const next: Record<string, ShipPlan> = { '/w/alpha': blocked('1.5.0'), '/w/beta': ready('2.1.0'), '/w/gamma': ready('0.3.0', 'moved') };
		const expected = { ...Object.fromEntries(chips) };
		for (const [root, plan] of Object.entries(next)) {
			plans[root] = plan;
			app.projects.activateProject(app.projects.byRoot(root)!.id);
			await settle();
			const name = root.slice('/w/'.length);
			expected[name] = plan.status === 'blocked' ? `${plan.proposedVersion} needs attention` : `${plan.proposedVersion} ready to ship`;
			expect(Object.fromEntries(chips)).toEqual(expected);
			// The panel of the active project shows its own plan.
			expect(app.ship.release(app.projects.active!).plan?.proposedVersion).toBe(plan.proposedVersion);
		}
	}
);

test('a project opened while the app runs gets its chip beside the restored ones', async () => {
	const { app, chips } = await restoreThree('/w/alpha');
	await settle();
	plans['/w/delta'] = ready('4.0.0');
	await app.projects.openProject('/w/delta');
	await settle();
	expect(chips.get('delta')).toBe('4.0.0 ready to ship');
	expect(chips.get('beta')).toBe('2.0.1 ready to ship');
});
