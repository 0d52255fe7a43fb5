// The release state of each project as the page keeps it: loading the ship plan with its latest
// run, the reload after a refresh, the snapshot and run polls, the automatic check of a ready
// plan, starting, following and finishing a ship, the include and defer choices, and the
// sidebar's outcome flash. Each open project's share of it is a `ProjectRelease`, which the ship
// panel, the project card and the sidebar read.
import { SvelteMap } from 'svelte/reactivity';
import { translate, type TextKey } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import type { Projects } from '../projects/projects.svelte';
import type { ProjectRecord } from '../projects/types';
import { showAttentionToast } from '../toast/toasts.svelte';
import { CONTEXT_PAGE, SHIP_PAGE } from '../work/workPages';
import type { WorkPages } from '../work/workPages.svelte';
import {
	proposedVersion,
	runLive,
	runResumable,
	shipBlockedOutsideSnapshot,
	shipChipVisible,
	shipConflictPending,
	shipNeedsAttention,
	itemCount,
	runInterrupted,
	type ShipPlan,
	type ShipRun
} from './plan';
import { ProjectRelease, type ShipOutcome } from './release.svelte';
import { startFailureReason } from './startReasons';

export const PLAN_RELOAD_MS = 350;
export const OUTCOME_MS = { success: 950, failure: 420 } as const;

export interface ShipDeps {
	projects: Pick<Projects, 'list' | 'activeId' | 'byId' | 'activateProject'>;
	work: Pick<WorkPages, 'setWorkPage' | 'swipeToWorkPage' | 'realign' | 'pageOf' | 'keepPage'>;
}

/** A failure the panel shows until the next success: what failed, in words, and the command's error. */
interface Notice {
	key: TextKey;
	detail: string;
	snapshot: string;
	/** The sentence of why goes with it. */
	why: boolean;
}

/** Answers that say a run's record is gone or cannot be read: asking again will not help. */
const RECORD_GONE = new Set(['missing-release-run', 'invalid-release-run', 'invalid-release-run-state', 'unsafe-release-run-state']);
/** Answers of a resume that cannot succeed as the project stands: a fresh release is the way on. */
const CANNOT_RESUME = new Set([...RECORD_GONE, 'release-needs-recovery', 'release-not-resumable']);

/** A kept run's status that failed because its record is gone or broken answers null; any other failure stands. */
const recordGone = (error: unknown): null => {
	if (RECORD_GONE.has(String(error))) return null;
	throw error;
};

const updatedAt = (run: ShipRun | null): number => (typeof run?.updatedAt === 'number' ? run.updatedAt : 0);

export class Ship {
	// Made when the project opens and dropped when it closes; a project's entry never changes
	// while it is open, so the map itself needs no reactivity.
	#releases = new Map<number, ProjectRelease>();
	#reloads = new Map<number, ReturnType<typeof setTimeout>>();
	#flashes = new Map<number, ReturnType<typeof setTimeout>>();
	#notices = new SvelteMap<number, Notice>();
	// The failed ship whose resume was refused, per project, and the plan snapshot it was refused
	// under: it is not offered again until the project changes.
	#refused = new SvelteMap<number, { runId: string; snapshot: string }>();
	#resuming = new Set<number>();
	#snapshotPolling = new Set<number>();

	#deps: ShipDeps;

	constructor(deps: ShipDeps) {
		this.#deps = deps;
	}

	/**
	 * A project was opened: its release state is made now, before anything draws it. Made by its
	 * first reader instead, it could be made inside the effect of the card's chip, and an effect
	 * does not follow the state made while it runs: the chip would keep its first look for good.
	 */
	projectOpened(project: Pick<ProjectRecord, 'id'>): void {
		if (!this.#releases.has(project.id)) this.#releases.set(project.id, new ProjectRelease());
	}

	/**
	 * The project's release state: its plan, run, pending change and outcome flash. A project not
	 * open (a pane drawn once more as it closes) gets an empty one that is not kept.
	 */
	release(project: Pick<ProjectRecord, 'id'>): ProjectRelease {
		return this.#releases.get(project.id) ?? new ProjectRelease();
	}

	/** The project's last failed release action: its sentence and the command's error, or null. */
	notice(project: ProjectRecord): { text: string; detail: string } | null {
		const notice = this.#notices.get(project.id);
		if (!notice) return null;
		const text = translate(notice.key);
		return { text: notice.why ? `${text} ${startFailureReason(notice.detail)}` : text, detail: notice.detail };
	}

	#fail(project: ProjectRecord, error: unknown, key: TextKey, why = false): void {
		const snapshot = String(this.release(project).plan?.snapshot ?? '');
		this.#notices.set(project.id, { key, detail: String(error), snapshot, why });
	}

	/** Whether the project's failed ship can be finished: the records allow it and no resume of it was refused as things stand. */
	resumable(project: ProjectRecord): boolean {
		const release = this.release(project);
		const { run, plan } = release;
		if (!runResumable(run, plan, release.planReadWhileShipping)) return false;
		const refused = this.#refused.get(project.id);
		return !refused || refused.runId !== run?.runId || refused.snapshot !== String(plan?.snapshot ?? '');
	}

	/** The project record while it is open under the same root and `request` is still its latest load. */
	#current(id: number, root: string, request?: number): ProjectRecord | null {
		const p = this.#deps.projects.byId(id);
		if (!p || p.root !== root || (request !== undefined && !this.release(p).isLatestLoad(request))) return null;
		return p;
	}

	/** Loads the project's plan (and its latest run); answers that arrive after a newer request are dropped. */
	async loadShipPlan(project: ProjectRecord): Promise<void> {
		const { id, root } = project;
		const request = this.release(project).beginLoad();
		const markStale = () => {
			const p = this.#current(id, root, request);
			if (p) this.release(p).markPlanStale();
		};
		let plan: ShipPlan | null;
		try {
			plan = await invoke<ShipPlan>('release_ship_plan', { root });
		} catch {
			// Left "updating": the next snapshot poll loads the plan again.
			return markStale();
		}
		let p = this.#current(id, root, request);
		if (!p || !plan) return;
		this.release(p).showPlan(plan);
		const notice = this.#notices.get(id);
		if (notice && notice.snapshot !== plan.snapshot) this.#notices.delete(id);
		if (plan.visible && !runLive(this.release(p).run)) {
			// A failed ship that can be finished stays the project's run whatever the new plan
			// says (its promotion moved the snapshot on); it is only read again. One whose record
			// is gone or broken gives way to the plan's latest run: asked for again and again it
			// would keep the plan "updating" for good.
			const kept = this.resumable(p) ? this.release(p).run : null;
			let run: ShipRun | null = null;
			try {
				if (kept) run = await invoke<ShipRun>('release_run_status', { root, runId: kept.runId }).catch(recordGone);
				if (!run) run = await invoke<ShipRun>('release_latest_run', { root, snapshot: plan.snapshot ?? '' });
			} catch {
				// As a failed plan: "updating" until the next snapshot poll loads it again.
				return markStale();
			}
			p = this.#current(id, root, request);
			if (!p) return;
			// A check or ship started while the answer was on its way stays the shown run.
			const release = this.release(p);
			if (!runLive(release.run)) release.showRun(run);
		}
		if (!plan.visible && this.#deps.work.pageOf(p) > CONTEXT_PAGE) {
			if (this.#deps.projects.activeId === p.id) this.#deps.work.setWorkPage(CONTEXT_PAGE);
			else this.#deps.work.keepPage(p, CONTEXT_PAGE);
		}
		if (this.#deps.projects.activeId === p.id) this.#deps.work.realign();
		await this.autoVerify(p);
	}

	/** Marks the plan as updating and reloads it after `delay`; a new call restarts the delay. */
	scheduleShipPlan(project: ProjectRecord, delay = PLAN_RELOAD_MS): void {
		const id = project.id;
		this.#clear(this.#reloads, id);
		this.release(project).markPlanReloading();
		this.#reloads.set(
			id,
			setTimeout(() => {
				this.#reloads.delete(id);
				const p = this.#deps.projects.byId(id);
				if (p) void this.loadShipPlan(p);
			}, delay)
		);
	}

	/** Starts the check of a ready plan, at most once per snapshot. */
	async autoVerify(project: ProjectRecord): Promise<void> {
		const release = this.release(project);
		const { plan, run } = release;
		const version = proposedVersion(plan);
		const snapshot = String(plan?.snapshot ?? '');
		if (plan?.status !== 'ready' || itemCount(plan) === 0 || !version || !snapshot) return;
		if (release.verified === snapshot || runLive(run)) return;
		// A check the app did not live to finish says nothing of the release: it runs again.
		if (run?.kind === 'check' && run.snapshot === snapshot && !runInterrupted(run)) return;
		release.checkStarted(snapshot);
		const { id, root } = project;
		try {
			const started = await invoke<ShipRun>('release_start_check', { root, snapshot, version });
			const p = this.#current(id, root);
			if (p && started && !runLive(this.release(p).run)) this.release(p).showRun(started);
		} catch (error) {
			console.warn('release verification did not start', error);
			const p = this.#current(id, root);
			if (p) this.#fail(p, error, 'shipCheckFailed', true);
		}
	}

	/** Includes or defers one change; one change at a time, and none while a run is going. */
	async setDisposition(project: ProjectRecord, identity: string, disposition: 'active' | 'deferred'): Promise<void> {
		const release = this.release(project);
		if (release.changing || runLive(release.run)) return;
		release.beginChange(identity);
		const { id, root } = project;
		try {
			const plan = await invoke<ShipPlan>('release_set_disposition', { root, identity, disposition });
			const p = this.#current(id, root);
			if (p && plan) {
				this.release(p).showPlan(plan);
				this.#notices.delete(id);
			}
		} catch (error) {
			console.warn('release disposition failed', error);
			showAttentionToast(translate('shipUpdateFailed'));
			const p = this.#current(id, root);
			if (p) this.#fail(p, error, 'shipUpdateFailed');
		} finally {
			const p = this.#deps.projects.byId(id);
			if (p) this.release(p).endChange();
		}
	}

	/**
	 * The panel's release button: starts a ship of the plan's snapshot and proposed version. Not
	 * while the project's check or ship still runs: the back end would refuse it.
	 */
	async startShip(project: ProjectRecord): Promise<void> {
		const { plan, run: current } = this.release(project);
		const version = proposedVersion(plan);
		if (!plan || (plan.status !== 'ready' && plan.status !== 'stale') || !version) return;
		if (runLive(current)) return;
		const { id, root } = project;
		try {
			const run = await invoke<ShipRun>('release_start_ship', { root, snapshot: plan.snapshot ?? '', version });
			const p = this.#current(id, root);
			if (p && run) {
				this.release(p).showRun(run);
				this.#notices.delete(id);
			}
		} catch (error) {
			console.warn('release failed to start', error);
			const changed = String(error).includes('release-plan-changed');
			this.#startFailed(id, root, error, changed ? 'shipPlanChanged' : 'shipReleaseFailed');
		}
	}

	/** Finishes a failed ship from its safe stopping point (its release commit exists); one resume at a time. */
	async resumeShip(project: ProjectRecord): Promise<void> {
		const { run, plan } = this.release(project);
		if (!run || !this.resumable(project) || this.#resuming.has(project.id)) return;
		const { id, root } = project;
		const snapshot = String(plan?.snapshot ?? '');
		this.#resuming.add(id);
		try {
			const resumed = await invoke<ShipRun>('release_resume_ship', { root, runId: run.runId });
			const p = this.#current(id, root);
			if (p && resumed) {
				this.release(p).showRun(resumed);
				this.#notices.delete(id);
			}
		} catch (error) {
			console.warn('release resume failed', error);
			// As the project stands the resume can only fail again: the panel offers a fresh
			// release of the plan instead, until the project changes.
			if (CANNOT_RESUME.has(String(error))) this.#refused.set(id, { runId: run.runId, snapshot });
			this.#startFailed(id, root, error, 'shipReleaseFailed');
		} finally {
			this.#resuming.delete(id);
		}
	}

	#startFailed(id: number, root: string, error: unknown, toast: 'shipPlanChanged' | 'shipReleaseFailed'): void {
		const p = this.#current(id, root);
		if (!p) return;
		this.flashShipOutcome(p, 'failure');
		showAttentionToast(translate(toast));
		this.#fail(p, error, toast);
		void this.loadShipPlan(p);
	}

	/**
	 * Every 2.5 s: a moved snapshot of an open project reloads its plan, the active one's and the
	 * others' alike, so every card's chip follows its own inbox. One poll of a project at a time.
	 */
	async pollShipSnapshot(): Promise<void> {
		await Promise.all(this.#deps.projects.list.map((project) => this.#pollSnapshot(project)));
	}

	async #pollSnapshot(project: ProjectRecord): Promise<void> {
		const { id, root } = project;
		if (this.#snapshotPolling.has(id)) return;
		if (!this.release(project).plan) {
			void this.loadShipPlan(project);
			return;
		}
		this.#snapshotPolling.add(id);
		try {
			const answer = await invoke<{ snapshot?: unknown }>('release_ship_snapshot', { root });
			const p = this.#current(id, root);
			const release = p && this.release(p);
			if (!p || !release?.plan) return;
			// A plan left "updating" by a failed load is loaded again even when nothing moved.
			const retry = release.plan.status === 'stale' && !this.#reloads.has(id);
			if (answer?.snapshot !== release.plan.snapshot || retry) {
				release.markPlanStale();
				await this.loadShipPlan(p);
			} else if (shipBlockedOutsideSnapshot(release.plan)) {
				// Read again as it stands: nothing moved that the panel could show as "updating".
				await this.loadShipPlan(p);
			}
		} catch {
			// the next poll tries again
		} finally {
			this.#snapshotPolling.delete(id);
		}
	}

	/** Every 500 ms: follows each running check or ship until it ends. */
	pollShipRuns(): void {
		for (const project of this.#deps.projects.list) {
			const run = this.release(project).run;
			if (!run || !runLive(run)) continue;
			const { id, root } = project;
			invoke<ShipRun>('release_run_status', { root, runId: run.runId }).then(
				(status) => {
					const p = this.#current(id, root);
					// Two polls of one run may answer out of order; the older answer is dropped, and
					// so is one for a run the project no longer shows.
					const shown = p && this.release(p).run;
					if (!p || !status || shown?.runId !== status.runId) return;
					if (updatedAt(status) < updatedAt(shown) || !runLive(shown)) return;
					this.release(p).showRun(status);
					if (status.kind !== 'ship') return;
					if (status.status === 'shipped') {
						this.#notices.delete(id);
						this.flashShipOutcome(p, 'success');
						void this.loadShipPlan(p);
					} else if (status.status === 'failed') {
						this.flashShipOutcome(p, 'failure');
					}
				},
				() => {}
			);
		}
	}

	flashShipOutcome(project: ProjectRecord, outcome: ShipOutcome): void {
		const id = project.id;
		this.#clear(this.#flashes, id);
		this.release(project).flashOutcome(outcome);
		this.#flashes.set(
			id,
			setTimeout(() => {
				this.#flashes.delete(id);
				const p = this.#deps.projects.byId(id);
				if (p) this.release(p).endFlash();
			}, OUTCOME_MS[outcome])
		);
	}

	/** The ship chip's click: the project becomes active and the sidebar swipes to its ship page. */
	openShipPage(project: ProjectRecord): void {
		this.#deps.projects.activateProject(project.id);
		queueMicrotask(() => requestAnimationFrame(() => this.#deps.work.swipeToWorkPage(SHIP_PAGE)));
	}

	/** Whether the project's plan is shown: the sidebar then has a ship page. */
	planShown(project: ProjectRecord): boolean {
		return !!this.release(project).plan?.visible;
	}

	/** The chip shows while the plan has items and is ready, updating or blocked, and while a ship runs. */
	chipVisible(project: ProjectRecord): boolean {
		const { plan, run } = this.release(project);
		return shipChipVisible(plan) || run?.status === 'shipping';
	}

	chipAttention(project: ProjectRecord): boolean {
		return shipNeedsAttention(this.release(project).plan);
	}

	entryText(project: ProjectRecord): string {
		const { run, plan } = this.release(project);
		if (run?.status === 'shipping') return translate('shipShippingEntry', { version: String(run.version ?? '') });
		if (run?.status === 'shipped') return translate('shipShippedEntry', { version: String(run.version ?? '') });
		const version = proposedVersion(plan);
		if (shipConflictPending(plan)) return translate('shipPreparingEntry', { version });
		if (shipNeedsAttention(plan)) return translate('shipAttentionEntry', { version });
		return translate('shipReadyEntry', { version });
	}

	cancelProject(id: number): void {
		this.#clear(this.#reloads, id);
		this.#clear(this.#flashes, id);
		this.#notices.delete(id);
		this.#refused.delete(id);
		this.#snapshotPolling.delete(id);
		this.#releases.delete(id);
	}

	dispose(): void {
		for (const timer of [...this.#reloads.values(), ...this.#flashes.values()]) clearTimeout(timer);
		this.#reloads.clear();
		this.#flashes.clear();
	}

	#clear(map: Map<number, ReturnType<typeof setTimeout>>, id: number): void {
		const timer = map.get(id);
		if (timer !== undefined) clearTimeout(timer);
		map.delete(id);
	}
}
