import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mapStore } from '../prefs/mapStore';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { setLang } from '../i18n/i18n.svelte';
import { storedWorkPage } from '../prefs/workPanel';
import { newProjectRecord, type ProjectRecord } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';
import { OUTCOME_MS, PLAN_RELOAD_MS, Ship } from './ship.svelte';
import type { ShipPlan, ShipRun } from './plan';
import type { Json } from '../ipc/bridge';
import { WorkPages } from '../work/workPages.svelte';

const note = (id: string, category = 'fixed') => ({
	identity: id,
	actionIdentity: id,
	memberIdentities: [id],
	tickets: [id],
	commits: ['c'],
	category,
	semver: 'patch',
	productDelta: `${id} done`,
	proof: [],
	dependencies: [],
	changedPaths: []
});

const plan = (over: Partial<ShipPlan> = {}): ShipPlan => ({
	visible: true,
	status: 'ready',
	snapshot: 's1',
	proposedVersion: '1.2.1',
	items: [{ identity: 'A' }],
	notes: [note('A')],
	attention: null,
	...over
});

const run = (over: Partial<ShipRun> = {}): ShipRun => ({
	runId: 'check-1',
	status: 'checking',
	kind: 'check',
	snapshot: 's1',
	version: '1.2.1',
	updatedAt: 1,
	...over
});

/** A promise the test settles by hand, to answer calls out of order. */
function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
	return { promise, resolve, reject };
}

let bridge: FakeBridge;
let restore: () => void;
let projects: ProjectRecord[];
let activeId: number | null;
let workCalls: string[];
let stored: Map<string, string>;
let ship: Ship;
let pages: WorkPages;

function addProject(id = 1, root = `/p${id}`): ProjectRecord {
	const record = $state(newProjectRecord(id, root, `p${id}`));
	projects.push(record);
	ship.projectOpened(record);
	pages.projectOpened(record);
	return record;
}

/** The message of the newest toast the page asked for. */
const lastToast = () => vi.mocked(toasts.show).mock.calls.at(-1)?.[0];
const flush = () => vi.advanceTimersByTimeAsync(0);
const calls = (cmd: string) => bridge.callsOf(cmd);

beforeEach(() => {
	vi.useFakeTimers();
	({ bridge, restore } = installFakeBridge());
	projects = [];
	activeId = 1;
	workCalls = [];
	stored = new Map();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(toasts, 'show');
	bridge.resolve('release_ship_plan', plan());
	bridge.resolve('release_latest_run', null);
	bridge.resolve('release_start_check', run());
	const shownProjects = {
		get list() {
			return projects;
		},
		get active() {
			return projects.find((p) => p.id === activeId) ?? null;
		},
		get activeId() {
			return activeId;
		},
		byId: (id: number | null) => projects.find((p) => p.id === id),
		activateProject: (id: number) => void (activeId = id)
	};
	// The work pages keep each project's page and store it; the strip's moves are only recorded.
	pages = new WorkPages({
		store: mapStore(stored),
		projects: shownProjects,
		reducedMotion: () => true,
		shipPage: (p) => ship.planShown(p)
	});
	ship = new Ship({
		projects: shownProjects,
		work: {
			setWorkPage: (n) => void workCalls.push(`set ${n}`),
			swipeToWorkPage: (n) => void workCalls.push(`swipe ${n}`),
			realign: () => void workCalls.push('realign'),
			pageOf: (p) => pages.pageOf(p),
			keepPage: (p, n) => pages.keepPage(p, n)
		}
	});
});

afterEach(() => {
	ship.dispose();
	toasts.dispose();
	setLang('en');
	restore();
	vi.restoreAllMocks();
	vi.useRealTimers();
});

describe('loading the plan', () => {
	test('two refreshes 100 ms apart load once, 350 ms after the second; the plan shows updating meanwhile', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		ship.scheduleShipPlan(p);
		await vi.advanceTimersByTimeAsync(100);
		ship.scheduleShipPlan(p);
		expect(ship.release(p).plan!.status).toBe('stale');
		await vi.advanceTimersByTimeAsync(PLAN_RELOAD_MS - 1);
		expect(calls('release_ship_plan')).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(calls('release_ship_plan')).toEqual([{ root: '/p1' }]);
		expect(ship.release(p).plan?.status).toBe('ready');
	});

	test('a loaded plan hands out its notes as they came, and its status still shows every change', async () => {
		const notes = [note('A'), note('B', 'added')];
		bridge.resolve('release_ship_plan', plan({ items: [{ identity: 'A' }, { identity: 'B' }], notes, deferredNotes: [note('C')] }));
		const p = addProject();
		await ship.loadShipPlan(p);
		// Deep state would hand out a wrapper of each note, made on its first read.
		const shown = ship.release(p).plan?.notes as unknown[];
		expect([shown[0], shown[1], shown.length]).toEqual([notes[0], notes[1], 2]);
		expect(shown[1]).toBe(notes[1]);
		expect(Array.isArray(ship.release(p).plan?.deferredNotes) && Array.isArray(ship.release(p).plan?.items)).toBe(true);
		const status = $derived(ship.release(p).plan?.status);
		expect(status).toBe('ready');
		ship.scheduleShipPlan(p);
		expect(status).toBe('stale');
	});

	test('a blocked plan keeps "blocked" while its reload waits', () => {
		const p = addProject();
		ship.release(p).showPlan(plan({ status: 'blocked' }));
		ship.scheduleShipPlan(p);
		expect(ship.release(p).plan!.status).toBe('blocked');
	});

	test("a closed project's release state is dropped, and a pane drawn as it closes keeps none", async () => {
		const p = addProject();
		await ship.loadShipPlan(p);
		expect(ship.release(p).plan?.status).toBe('ready');
		ship.cancelProject(p.id);
		projects.length = 0;
		expect(ship.release(p).plan).toBeNull();
		ship.release(p).showPlan(plan());
		expect(ship.release(p).plan).toBeNull();
	});

	test('a closed project finds its reload timer cancelled', async () => {
		const p = addProject();
		ship.scheduleShipPlan(p);
		ship.cancelProject(p.id);
		projects.length = 0;
		await vi.advanceTimersByTimeAsync(PLAN_RELOAD_MS * 2);
		expect(calls('release_ship_plan')).toHaveLength(0);
	});

	test('an answer that arrives after a newer load started is dropped', async () => {
		const p = addProject();
		const first = deferred<ShipPlan>();
		const second = deferred<ShipPlan>();
		const answers = [first, second];
		bridge.answer('release_ship_plan', () => answers.shift()!.promise);
		const a = ship.loadShipPlan(p);
		const b = ship.loadShipPlan(p);
		second.resolve(plan({ snapshot: 'new' }));
		await b;
		first.resolve(plan({ snapshot: 'old' }));
		await a;
		expect(ship.release(p).plan?.snapshot).toBe('new');
		expect(calls('release_latest_run')).toEqual([{ root: '/p1', snapshot: 'new' }]);
	});

	test('a failed load marks the shown plan "updating" and keeps it; a first failure leaves no plan', async () => {
		const p = addProject();
		bridge.reject('release_ship_plan', 'git-failed');
		await ship.loadShipPlan(p);
		expect(ship.release(p).plan).toBeNull();
		ship.release(p).showPlan(plan());
		await ship.loadShipPlan(p);
		expect(ship.release(p).plan!.status).toBe('stale');
		expect(ship.release(p).plan!.snapshot).toBe('s1');
	});

	test('a plan that turns invisible while the ship page shows moves the project to the context page', async () => {
		const p = addProject();
		pages.keepPage(p, 2);
		bridge.resolve('release_ship_plan', plan({ visible: false, status: 'unsupported', items: [] }));
		await ship.loadShipPlan(p);
		expect(workCalls).toEqual(['set 1', 'realign']);
		expect(calls('release_latest_run')).toHaveLength(0);
	});

	test('a failed ship that can be finished stays the shown run whatever the reload says', async () => {
		const p = addProject();
		const failed = run({ runId: 'ship-1', kind: 'ship', status: 'failed', releaseCommit: 'abc', updatedAt: 5 });
		ship.release(p).showRun(failed);
		bridge.resolve('release_ship_plan', plan({ status: 'empty', items: [], notes: [], snapshot: 's2' }));
		bridge.resolve('release_run_status', { ...failed, updatedAt: 6 });
		await ship.loadShipPlan(p);
		expect(calls('release_latest_run')).toHaveLength(0);
		expect(calls('release_run_status')).toEqual([{ root: '/p1', runId: 'ship-1' }]);
		expect(ship.release(p).run).toMatchObject({ runId: 'ship-1', status: 'failed', updatedAt: 6 });
	});
});

describe('a failed ship and the plan on show', () => {
	test('a failed ship can be finished while the plan on show was read as it ran; a plan read since tells again', async () => {
		const p = addProject();
		const contract = (head: string) => ({ head, dirty: false });
		const shipping = run({ runId: 'ship-1', kind: 'ship', status: 'shipping', snapshot: 's1', stage: 'installing', releaseCommit: 'abc' });
		ship.release(p).showRun(shipping);
		// Read while the ship ran, before its promotion moved the project to the release commit.
		bridge.resolve('release_ship_plan', plan({ snapshot: 's2', contract: contract('old') } as Partial<ShipPlan>));
		await ship.loadShipPlan(p);
		ship.release(p).showRun({ ...shipping, status: 'failed', updatedAt: 2 });
		expect(ship.resumable(p)).toBe(true);

		bridge.resolve('release_ship_plan', plan({ snapshot: 's3', contract: contract('merged') } as Partial<ShipPlan>));
		bridge.resolve('release_run_status', { ...shipping, status: 'failed', updatedAt: 3 });
		await ship.loadShipPlan(p);
		expect(ship.resumable(p)).toBe(false);
	});
});

describe('the automatic check', () => {
	test('a ready plan is checked once per snapshot, also after the check failed', async () => {
		const p = addProject();
		await ship.loadShipPlan(p);
		expect(calls('release_start_check')).toEqual([{ root: '/p1', snapshot: 's1', version: '1.2.1' }]);
		expect(ship.release(p).verified).toBe('s1');
		expect(ship.release(p).run?.status).toBe('checking');
		ship.release(p).showRun(run({ status: 'failed', snapshot: 'other' }));
		await ship.loadShipPlan(p);
		expect(calls('release_start_check')).toHaveLength(1);
	});

	const rows: { name: string; plan: Partial<ShipPlan>; run?: ShipRun }[] = [
		{ name: 'blocked', plan: { status: 'blocked' } },
		{ name: 'no items', plan: { items: [] } },
		{ name: 'no proposed version', plan: { proposedVersion: null } },
		{ name: 'a ship running', plan: {}, run: run({ kind: 'ship', status: 'shipping' }) },
		{ name: 'already checked (this process)', plan: {}, run: run({ status: 'succeeded' }) }
	];
	test.each(rows)('no check: $name', async (row) => {
		const p = addProject();
		bridge.resolve('release_ship_plan', plan(row.plan));
		bridge.resolve('release_latest_run', row.run ?? null);
		ship.release(p).showRun(row.run ?? null);
		await ship.loadShipPlan(p);
		expect(calls('release_start_check')).toHaveLength(0);
	});

	test('a check the app did not live to finish is run again for its snapshot', async () => {
		const p = addProject();
		const interrupted = run({ status: 'failed', error: 'The previous release check needs attention.', updatedAt: 3 });
		bridge.resolve('release_latest_run', interrupted);
		await ship.loadShipPlan(p);
		expect(calls('release_start_check')).toEqual([{ root: '/p1', snapshot: 's1', version: '1.2.1' }]);
		expect(ship.release(p).run?.status).toBe('checking');
		// A check that failed by what it ran is not.
		const other = addProject(2);
		bridge.resolve('release_latest_run', run({ status: 'failed', error: 'The release check stopped before making a release.' }));
		await ship.loadShipPlan(other);
		expect(calls('release_start_check')).toHaveLength(1);
	});

	test('a check that does not start is logged, shown, and not tried again for that snapshot', async () => {
		const p = addProject();
		bridge.reject('release_start_check', 'release-preview-needs-recovery');
		await ship.loadShipPlan(p);
		expect(console.warn).toHaveBeenCalledWith('release verification did not start', 'release-preview-needs-recovery');
		expect(ship.notice(p)).toEqual({
			text: "Kivo couldn't start checking this release. Earlier previews of this release are still in the project's git folder.",
			detail: 'release-preview-needs-recovery'
		});
		await ship.loadShipPlan(p);
		expect(calls('release_start_check')).toHaveLength(1);
	});
});

describe('the polls', () => {
	test('the snapshot poll reloads only a moved snapshot, and skips a tick while its call waits', async () => {
		const p = addProject();
		await ship.loadShipPlan(p);
		const pending = deferred<unknown>();
		bridge.answer('release_ship_snapshot', () => pending.promise);
		void ship.pollShipSnapshot();
		void ship.pollShipSnapshot();
		expect(calls('release_ship_snapshot')).toHaveLength(1);
		pending.resolve({ root: '/p1', snapshot: 's1' });
		await flush();
		expect(calls('release_ship_plan')).toHaveLength(1);

		bridge.resolve('release_ship_snapshot', { root: '/p1', snapshot: 's2' });
		await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(2);
	});

	test("every open project's snapshot is polled: a change queued in one not shown reloads its plan and brings its chip", async () => {
		const shown = addProject(1);
		const behind = addProject(2);
		await ship.loadShipPlan(shown);
		bridge.resolve('release_ship_plan', plan({ status: 'empty', items: [], notes: [], snapshot: 'b1' }));
		await ship.loadShipPlan(behind);
		expect(ship.chipVisible(behind)).toBe(false);

		bridge.answer('release_ship_snapshot', ({ root }) => ({ root, snapshot: root === '/p2' ? 'b2' : 's1' }));
		bridge.answer('release_ship_plan', ({ root }) => (root === '/p2' ? plan({ snapshot: 'b2', proposedVersion: '0.4.0' }) : plan()));
		await ship.pollShipSnapshot();
		expect(calls('release_ship_snapshot').map((c) => c.root)).toEqual(['/p1', '/p2']);
		expect(calls('release_ship_plan').map((c) => c.root)).toEqual(['/p1', '/p2', '/p2']);
		expect(ship.chipVisible(behind)).toBe(true);
		expect(ship.entryText(behind)).toBe('0.4.0 ready to ship');
		expect(activeId).toBe(1);
	});

	test('without a plan the snapshot poll loads it; a failing poll changes nothing', async () => {
		const p = addProject();
		bridge.reject('release_ship_plan', 'nope');
		await ship.pollShipSnapshot();
		await flush();
		expect(calls('release_ship_plan')).toHaveLength(1);
		expect(calls('release_ship_snapshot')).toHaveLength(0);
		ship.release(p).showPlan(plan());
		bridge.reject('release_ship_snapshot', 'gone');
		await ship.pollShipSnapshot();
		expect(ship.release(p).plan!.status).toBe('ready');
	});

	test('a plan blocked by an existing tag is read again by each poll, the snapshot unmoved', async () => {
		const p = addProject();
		const tagged = plan({ status: 'blocked', attention: { code: 'release-tag-already-exists', message: 'v1.2.1 …' } });
		bridge.resolve('release_ship_plan', tagged);
		await ship.loadShipPlan(p);
		bridge.resolve('release_ship_snapshot', { root: '/p1', snapshot: 's1' });
		await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(2);
		// Another blocker waits for the snapshot to move; so does the plan once the tag is gone.
		bridge.resolve('release_ship_plan', plan());
		await ship.pollShipSnapshot();
		expect(ship.release(p).plan?.status).toBe('ready');
		await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(3);
		ship.release(p).showPlan(plan({ status: 'blocked', attention: { code: 'missing-dependency', message: 'm' } }));
		await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(3);
	});

	test('a plan left "updating" by a failed load is loaded again by the poll', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan({ status: 'stale' }));
		bridge.resolve('release_ship_snapshot', { root: '/p1', snapshot: 's1' });
		await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(1);
		expect(ship.release(p).plan?.status).toBe('ready');
	});

	test('a ship polled to "shipped" glows 950 ms and reloads the plan; to "failed" it shakes 420 ms', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'shipping' }));
		bridge.resolve('release_run_status', run({ runId: 'ship-1', kind: 'ship', status: 'shipped', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		expect(ship.release(p).outcome).toBe('success');
		expect(calls('release_ship_plan')).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(OUTCOME_MS.success - 1);
		expect(ship.release(p).outcome).toBe('success');
		await vi.advanceTimersByTimeAsync(1);
		expect(ship.release(p).outcome).toBeNull();

		ship.release(p).showRun(run({ runId: 'ship-2', kind: 'ship', status: 'shipping' }));
		bridge.resolve('release_run_status', run({ runId: 'ship-2', kind: 'ship', status: 'failed', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		expect(ship.release(p).outcome).toBe('failure');
		await vi.advanceTimersByTimeAsync(OUTCOME_MS.failure);
		expect(ship.release(p).outcome).toBeNull();
		expect(calls('release_ship_plan')).toHaveLength(1);
	});

	test('two status answers out of order: the older one does not bring the run back', async () => {
		const p = addProject();
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'shipping', updatedAt: 1 }));
		const first = deferred<ShipRun>();
		const second = deferred<ShipRun>();
		const answers = [first, second];
		bridge.answer('release_run_status', () => answers.shift()!.promise);
		ship.pollShipRuns();
		ship.pollShipRuns();
		second.resolve(run({ runId: 'ship-1', kind: 'ship', status: 'failed', updatedAt: 3 }));
		await flush();
		first.resolve(run({ runId: 'ship-1', kind: 'ship', status: 'shipping', updatedAt: 2 }));
		await flush();
		expect(ship.release(p).run?.status).toBe('failed');
	});

	test('a check run is followed without a flash or a reload; ended runs are not polled', async () => {
		const p = addProject();
		ship.release(p).showRun(run());
		bridge.resolve('release_run_status', run({ status: 'succeeded', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		ship.pollShipRuns();
		await flush();
		expect(calls('release_run_status')).toHaveLength(1);
		expect(ship.release(p).outcome).toBeNull();
		expect(calls('release_ship_plan')).toHaveLength(0);
	});
});

describe('release actions', () => {
	test('a start failing with "release-plan-changed": its toast, the failure flash, the message and a reload', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		bridge.reject('release_start_ship', 'release-plan-changed');
		bridge.resolve('release_start_check', run({ snapshot: 's1' }));
		await ship.startShip(p);
		expect(lastToast()).toBe('The release changed. Review it once more.');
		expect(ship.release(p).outcome).toBe('failure');
		expect(ship.notice(p)).toEqual({ text: 'The release changed. Review it once more.', detail: 'release-plan-changed' });
		expect(calls('release_ship_plan')).toHaveLength(1);
	});

	test('any other start failure shows "couldn\'t start"; a start stores the run and clears the message', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		bridge.reject('release_start_ship', 'release-needs-recovery');
		await ship.startShip(p);
		expect(lastToast()).toBe("Kivo couldn't start the release.");
		const started = run({ runId: 'ship-1', kind: 'ship', status: 'shipping' });
		bridge.resolve('release_start_ship', started);
		ship.release(p).showPlan(plan());
		await ship.startShip(p);
		expect(calls('release_start_ship').at(-1)).toEqual({ root: '/p1', snapshot: 's1', version: '1.2.1' });
		expect(ship.release(p).run).toMatchObject({ runId: 'ship-1', status: 'shipping' });
		expect(ship.notice(p)).toBeNull();
	});

	test('no start for a blocked plan, and no resume without a release commit', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan({ status: 'blocked' }));
		await ship.startShip(p);
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'failed', releaseCommit: null }));
		await ship.resumeShip(p);
		expect(calls('release_start_ship')).toHaveLength(0);
		expect(calls('release_resume_ship')).toHaveLength(0);
	});

	test('a resume asks for the run by id; its failure shakes, tells and reloads', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'failed', releaseCommit: 'abc', stage: 'installing' }));
		bridge.reject('release_resume_ship', 'release-needs-recovery');
		bridge.resolve('release_run_status', ship.release(p).run);
		await ship.resumeShip(p);
		expect(calls('release_resume_ship')).toEqual([{ root: '/p1', runId: 'ship-1' }]);
		expect(lastToast()).toBe("Kivo couldn't start the release.");
		expect(ship.release(p).outcome).toBe('failure');
		expect(ship.notice(p)).toEqual({ text: "Kivo couldn't start the release.", detail: 'release-needs-recovery' });
		await flush();
		expect(calls('release_ship_plan')).toHaveLength(1);
	});

	test('a disposition change: one at a time, none while a check runs, a failure keeps the plan', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		const answer = deferred<ShipPlan>();
		bridge.answer('release_set_disposition', () => answer.promise);
		const first = ship.setDisposition(p, 'A', 'deferred');
		expect(ship.release(p).changing).toBe('A');
		await ship.setDisposition(p, 'B', 'deferred');
		answer.resolve(plan({ items: [], notes: [], deferredNotes: [note('A')] }));
		await first;
		expect(calls('release_set_disposition')).toEqual([{ root: '/p1', identity: 'A', disposition: 'deferred' }]);
		expect(ship.release(p).changing).toBeNull();
		expect(ship.release(p).plan!.deferredNotes).toHaveLength(1);

		ship.release(p).showRun(run());
		await ship.setDisposition(p, 'A', 'active');
		expect(calls('release_set_disposition')).toHaveLength(1);

		ship.release(p).showRun(null);
		bridge.reject('release_set_disposition', 'inbox-busy');
		await ship.setDisposition(p, 'A', 'active');
		expect(lastToast()).toBe("Kivo couldn't update this release.");
		expect(ship.release(p).plan!.deferredNotes).toHaveLength(1);
		expect(ship.release(p).changing).toBeNull();
		expect(ship.notice(p)).toEqual({ text: "Kivo couldn't update this release.", detail: 'inbox-busy' });
	});
});

describe('a way on from every state', () => {
	const failedShip = (over: Partial<ShipRun> = {}) =>
		run({ runId: 'ship-1', kind: 'ship', status: 'failed', releaseCommit: 'abc', stage: 'installing', updatedAt: 5, ...over });
	const headAt = (head: string, over: Partial<ShipPlan> = {}) =>
		plan({
			contract: {
				path: 'kivo.release.json',
				branch: 'main',
				head,
				currentTag: 'v1.2.0',
				steps: [],
				rollback: [],
				resume: [],
				stopConditions: []
			},
			...over
		});

	test('release clicked while the automatic check runs: nothing is sent and nothing fails; once it passed the ship starts', async () => {
		const p = addProject();
		await ship.loadShipPlan(p);
		expect(ship.release(p).run?.status).toBe('checking');
		await ship.startShip(p);
		expect(calls('release_start_ship')).toHaveLength(0);
		expect(toasts.show).not.toHaveBeenCalled();
		expect([ship.release(p).outcome, ship.notice(p)]).toEqual([null, null]);

		bridge.resolve('release_run_status', run({ status: 'succeeded', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		bridge.resolve('release_start_ship', run({ runId: 'ship-1', kind: 'ship', status: 'shipping' }));
		await ship.startShip(p);
		expect(calls('release_start_ship')).toEqual([{ root: '/p1', snapshot: 's1', version: '1.2.1' }]);
		expect(ship.release(p).run).toMatchObject({ runId: 'ship-1', status: 'shipping' });
	});

	test('a resume answering "release-needs-recovery" is not offered again as things stand: the plan\'s release is', async () => {
		const p = addProject();
		const failed = failedShip();
		ship.release(p).showPlan(headAt('abc'));
		ship.release(p).showRun(failed);
		expect(ship.resumable(p)).toBe(true);
		bridge.reject('release_resume_ship', 'release-needs-recovery');
		bridge.resolve('release_ship_plan', headAt('abc'));
		// The reload finds the same failed ship as the snapshot's latest run.
		bridge.resolve('release_latest_run', failed);
		bridge.resolve('release_run_status', failed);
		await ship.resumeShip(p);
		await flush();
		expect(lastToast()).toBe("Kivo couldn't start the release.");
		expect(calls('release_run_status')).toHaveLength(0);
		expect(calls('release_latest_run')).toEqual([{ root: '/p1', snapshot: 's1' }]);
		expect(ship.resumable(p)).toBe(false);
		// A fresh check of the plan, and then its release.
		expect(calls('release_start_check')).toEqual([{ root: '/p1', snapshot: 's1', version: '1.2.1' }]);
		expect(ship.release(p).run).toMatchObject({ runId: 'check-1', status: 'checking' });
		bridge.resolve('release_run_status', run({ status: 'succeeded', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		ship.release(p).showRun(failed);
		expect(ship.resumable(p)).toBe(false);
		await ship.resumeShip(p);
		expect(calls('release_resume_ship')).toHaveLength(1);

		bridge.resolve('release_start_ship', run({ runId: 'ship-1-02', kind: 'ship', status: 'shipping' }));
		await ship.startShip(p);
		expect(calls('release_start_ship')).toEqual([{ root: '/p1', snapshot: 's1', version: '1.2.1' }]);

		// Once the project changed, the failed ship may be finished again.
		ship.release(p).showRun(failed);
		ship.release(p).showPlan(headAt('abc', { snapshot: 's2' }));
		expect(ship.resumable(p)).toBe(true);
	});

	test.each([
		{ name: 'another failure may pass on a retry: the resume stays', error: 'release-run-lock', resumable: true },
		{ name: 'the record is gone', error: 'missing-release-run', resumable: false },
		{ name: 'the run is no longer a failed ship', error: 'release-not-resumable', resumable: false }
	])('a refused resume: $name', async ({ error, resumable }) => {
		const p = addProject();
		ship.release(p).showPlan(headAt('abc'));
		ship.release(p).showRun(failedShip());
		bridge.reject('release_resume_ship', error);
		bridge.answer('release_ship_plan', () => new Promise(() => {}));
		await ship.resumeShip(p);
		expect(ship.resumable(p)).toBe(resumable);
	});

	test.each([
		{ name: 'a plan read since, the project elsewhere: no', snapshot: 's2', head: 'def', resumable: false },
		{ name: 'a plan read since, the project at the release commit: yes', snapshot: 's2', head: 'abc', resumable: true },
		// The project is back where the ship started (the promotion moves the snapshot): the
		// finish would be refused; a fresh release is the way on.
		{ name: 'the project at the snapshot the ship started from: no', snapshot: 's1', head: 'def', resumable: false },
		{ name: 'the project at the release commit with a change in it: no', snapshot: 's2', head: 'abc', dirty: true, resumable: false },
		{ name: 'the project at the release commit on another branch: no', snapshot: 's2', head: 'abc', wrongBranch: true, resumable: false }
	])('finishing a ship stopped at its promotion, with $name', ({ snapshot, head, dirty = false, wrongBranch = false, resumable }) => {
		const p = addProject();
		ship.release(p).showRun(failedShip({ stage: 'promoting', snapshot: 's1' }));
		const shown = headAt(head, { snapshot, attention: wrongBranch ? { code: 'wrong-branch', message: 'm' } : null });
		ship.release(p).showPlan({ ...shown, contract: { ...(shown.contract as Record<string, Json>), dirty } });
		expect(ship.resumable(p)).toBe(resumable);
	});

	test.each([
		{ stage: 'tagging', resumable: true },
		{ stage: 'installing', resumable: true },
		{ stage: 'promoting', resumable: false },
		{ stage: 'validating', resumable: false }
	])("with the plan of the ship's own snapshot, read before it promoted, a ship stopped while $stage", ({ stage, resumable }) => {
		const p = addProject();
		ship.release(p).showRun(failedShip({ stage, snapshot: 's1' }));
		ship.release(p).showPlan(headAt('def', { snapshot: 's1' }));
		expect(ship.resumable(p)).toBe(resumable);
	});

	test('a double click on resume sends one resume; the button is free again after the answer', async () => {
		const p = addProject();
		ship.release(p).showPlan(headAt('abc'));
		ship.release(p).showRun(failedShip());
		const answer = deferred<ShipRun>();
		bridge.answer('release_resume_ship', () => answer.promise);
		const first = ship.resumeShip(p);
		await ship.resumeShip(p);
		expect(calls('release_resume_ship')).toHaveLength(1);
		answer.resolve(failedShip({ status: 'shipping', stage: 'tagging', updatedAt: 6 }));
		await first;
		expect(ship.release(p).run).toMatchObject({ status: 'shipping' });
		expect(toasts.show).not.toHaveBeenCalled();
	});

	test.each([
		{ name: 'deleted', error: 'missing-release-run' },
		{ name: 'corrupted', error: 'invalid-release-run-state' },
		{ name: 'made unsafe', error: 'unsafe-release-run-state' }
	])('a kept resumable run whose record was $name gives way to the latest run, and the poll stops reloading', async ({ error }) => {
		const p = addProject();
		ship.release(p).showPlan(plan({ snapshot: 's0' }));
		ship.release(p).showRun(failedShip());
		bridge.resolve('release_ship_plan', plan({ status: 'empty', items: [], notes: [], snapshot: 's2' }));
		bridge.reject('release_run_status', error);
		await ship.loadShipPlan(p);
		expect(calls('release_latest_run')).toEqual([{ root: '/p1', snapshot: 's2' }]);
		expect(ship.release(p).run).toBeNull();
		expect(ship.release(p).plan?.status).toBe('empty');
		bridge.resolve('release_ship_snapshot', { root: '/p1', snapshot: 's2' });
		for (let i = 0; i < 3; i++) await ship.pollShipSnapshot();
		expect(calls('release_ship_plan')).toHaveLength(1);
	});

	test('a kept run that cannot be read for another reason leaves the plan updating, to be tried again', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		ship.release(p).showRun(failedShip());
		bridge.reject('release_run_status', 'release-run-lock');
		await ship.loadShipPlan(p);
		expect(calls('release_latest_run')).toHaveLength(0);
		expect(ship.release(p).plan?.status).toBe('stale');
	});

	test("the notice says what failed in the page's language, with the code as its detail", async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		bridge.reject('release_start_ship', 'release-already-running');
		bridge.answer('release_ship_plan', () => new Promise(() => {}));
		await ship.startShip(p);
		expect(ship.notice(p)).toEqual({ text: "Kivo couldn't start the release.", detail: 'release-already-running' });
		setLang('cs');
		expect(ship.notice(p)).toEqual({ text: 'Kivo nedokázal spustit vydání.', detail: 'release-already-running' });
	});

	test('a ship followed to "shipped" clears the notice of an earlier failure', async () => {
		const p = addProject();
		ship.release(p).showPlan(plan());
		bridge.reject('release_start_ship', 'release-already-running');
		bridge.answer('release_ship_plan', () => new Promise(() => {}));
		await ship.startShip(p);
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'shipping' }));
		bridge.resolve('release_run_status', run({ runId: 'ship-1', kind: 'ship', status: 'shipped', updatedAt: 2 }));
		ship.pollShipRuns();
		await flush();
		expect(ship.notice(p)).toBeNull();
	});

	test('a project not shown that loses its ship page keeps the context page as its stored page', async () => {
		const shown = addProject(1);
		const other = addProject(2);
		pages.keepPage(other, 2);
		bridge.resolve('release_ship_plan', plan({ visible: false, status: 'unsupported', items: [] }));
		await ship.loadShipPlan(other);
		expect(pages.pageOf(other)).toBe(1);
		expect(storedWorkPage({ getItem: (k) => stored.get(k) ?? null, setItem: () => {} }, '/p2')).toBe(1);
		expect(workCalls).toEqual([]);
		expect(pages.pageOf(shown)).toBe(0);
	});
});

describe('the chip', () => {
	test.each([
		{
			name: "shipping shows the run's version",
			run: run({ kind: 'ship', status: 'shipping', version: '9.9.9' }),
			plan: {},
			want: 'Releasing 9.9.9…'
		},
		{ name: 'shipped', run: run({ kind: 'ship', status: 'shipped', version: '1.2.1' }), plan: {}, want: '1.2.1 shipped' },
		{ name: 'a path conflict', plan: { status: 'blocked', attention: { code: 'path-conflict', message: 'm' } }, want: 'Preparing 1.2.1…' },
		{
			name: 'another blocker',
			plan: { status: 'blocked', attention: { code: 'missing-dependency', message: 'm' } },
			want: '1.2.1 needs attention'
		},
		{ name: 'ready', plan: {}, want: '1.2.1 ready to ship' }
	])('$name', ({ run: r, plan: over, want }) => {
		const p = addProject();
		ship.release(p).showPlan(plan(over));
		ship.release(p).showRun(r ?? null);
		expect(ship.entryText(p)).toBe(want);
		expect(ship.chipVisible(p)).toBe(true);
	});

	test('a running ship keeps its chip when the reload after its promotion finds nothing left to release', () => {
		const p = addProject();
		ship.release(p).showPlan(plan({ status: 'empty', items: [], notes: [], proposedVersion: null, snapshot: 's2' }));
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'shipping', version: '1.2.1' }));
		expect(ship.chipVisible(p)).toBe(true);
		expect(ship.entryText(p)).toBe('Releasing 1.2.1…');
		ship.release(p).showRun(run({ runId: 'ship-1', kind: 'ship', status: 'failed', version: '1.2.1' }));
		expect(ship.chipVisible(p)).toBe(false);
	});

	test('a click makes the project active and swipes to the ship page on the next frame', async () => {
		const p = addProject(2);
		vi.stubGlobal('requestAnimationFrame', (cb: () => void) => setTimeout(cb, 16));
		ship.openShipPage(p);
		expect(activeId).toBe(2);
		await vi.advanceTimersByTimeAsync(16);
		expect(workCalls).toEqual(['swipe 2']);
		vi.unstubAllGlobals();
	});
});
