// The release state of each project as the page keeps it: loading the ship plan, its reload
// after a refresh, the snapshot and run polls, and the sidebar's outcome flash. The ship panel
// reads the plan and run from the project record.
import { translate } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import type { Projects } from '../projects/projects.svelte';
import type { ProjectRecord, ShipPlan, ShipRun } from '../projects/types';
import { CONTEXT_PAGE, SHIP_PAGE } from '../work/workPages';
import type { WorkPages } from '../work/workPages.svelte';

export const PLAN_RELOAD_MS = 350;
export const OUTCOME_MS = { success: 950, failure: 420 } as const;

const running = (run: ShipRun | null) => run?.status === 'checking' || run?.status === 'shipping';
const items = (plan: ShipPlan | null) => (Array.isArray(plan?.items) ? plan.items.length : 0);

export interface ShipDeps {
	projects: Pick<Projects, 'list' | 'active' | 'activeId' | 'byId' | 'activateProject'>;
	work: Pick<WorkPages, 'setWorkPage' | 'swipeToWorkPage'>;
}

export class Ship {
	#reloads = new Map<number, ReturnType<typeof setTimeout>>();
	#flashes = new Map<number, ReturnType<typeof setTimeout>>();
	#snapshotPolling = false;

	#deps: ShipDeps;

	constructor(deps: ShipDeps) {
		this.#deps = deps;
	}

	/** Loads the project's plan (and its latest run); answers that arrive after a newer request are dropped. */
	async loadShipPlan(project: ProjectRecord): Promise<void> {
		const id = project.id;
		const request = ++project.shipRequest;
		const current = () => {
			const p = this.#deps.projects.byId(id);
			return p && p.shipRequest === request ? p : null;
		};
		let plan: ShipPlan | null;
		try {
			plan = await invoke<ShipPlan>('release_ship_plan', { root: project.root });
		} catch {
			const p = current();
			if (p?.shipPlan) p.shipPlan.status = 'stale';
			return;
		}
		let p = current();
		if (!p) return;
		p.shipPlan = plan;
		if (plan?.visible && typeof plan.snapshot === 'string' && !running(p.shipRun)) {
			const run = await invoke<ShipRun>('release_latest_run', { root: p.root, snapshot: plan.snapshot }).catch(
				() => undefined
			);
			p = current();
			if (!p) return;
			if (run !== undefined) p.shipRun = run;
		}
		if (!plan?.visible && p.workPage > CONTEXT_PAGE) {
			p.workPage = CONTEXT_PAGE;
			if (this.#deps.projects.activeId === p.id) this.#deps.work.setWorkPage(CONTEXT_PAGE);
		}
		// The automatic check of a ready plan comes with the ship panel's orchestration.
	}

	/** Marks the plan as updating and reloads it after `delay`; a new call restarts the delay. */
	scheduleShipPlan(project: ProjectRecord, delay = PLAN_RELOAD_MS): void {
		const id = project.id;
		this.#clear(this.#reloads, id);
		if (project.shipPlan && project.shipPlan.status !== 'blocked') project.shipPlan.status = 'stale';
		this.#reloads.set(
			id,
			setTimeout(() => {
				this.#reloads.delete(id);
				const p = this.#deps.projects.byId(id);
				if (p) void this.loadShipPlan(p);
			}, delay)
		);
	}

	/** Every 2.5 s: a moved snapshot of the active project reloads its plan. */
	async pollShipSnapshot(): Promise<void> {
		const project = this.#deps.projects.active;
		if (this.#snapshotPolling || !project) return;
		if (!project.shipPlan) {
			void this.loadShipPlan(project);
			return;
		}
		this.#snapshotPolling = true;
		try {
			const { id, root } = project;
			const snapshot = await invoke<unknown>('release_ship_snapshot', { root });
			const p = this.#deps.projects.byId(id);
			if (!p || p.root !== root || this.#deps.projects.activeId !== id || !p.shipPlan) return;
			const now = (snapshot as { snapshot?: unknown } | null)?.snapshot ?? snapshot;
			if (now !== p.shipPlan.snapshot) {
				p.shipPlan.status = 'stale';
				await this.loadShipPlan(p);
			}
		} catch {
			// the next poll tries again
		} finally {
			this.#snapshotPolling = false;
		}
	}

	/** Every 500 ms: follows each running check or ship until it ends. */
	pollShipRuns(): void {
		for (const project of this.#deps.projects.list) {
			const run = project.shipRun;
			if (!run || !running(run)) continue;
			const id = project.id;
			invoke<ShipRun>('release_run_status', { root: project.root, runId: run.runId }).then(
				(status) => {
					const p = this.#deps.projects.byId(id);
					if (!p || !status) return;
					p.shipRun = status;
					if (status.kind !== 'ship') return;
					if (status.status === 'shipped') {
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

	flashShipOutcome(project: ProjectRecord, outcome: 'success' | 'failure'): void {
		const id = project.id;
		this.#clear(this.#flashes, id);
		project.shipOutcome = outcome;
		this.#flashes.set(
			id,
			setTimeout(() => {
				this.#flashes.delete(id);
				const p = this.#deps.projects.byId(id);
				if (p) p.shipOutcome = null;
			}, OUTCOME_MS[outcome])
		);
	}

	/** The ship chip's click: the project becomes active and the sidebar swipes to its ship page. */
	openShipPage(project: ProjectRecord): void {
		this.#deps.projects.activateProject(project.id);
		queueMicrotask(() => requestAnimationFrame(() => this.#deps.work.swipeToWorkPage(SHIP_PAGE)));
	}

	/** The chip shows while the plan has items and is ready, updating or blocked. */
	chipVisible(project: ProjectRecord): boolean {
		const plan = project.shipPlan;
		return !!plan && ['ready', 'stale', 'blocked'].includes(plan.status ?? '') && items(plan) > 0;
	}

	chipAttention(project: ProjectRecord): boolean {
		const plan = project.shipPlan;
		const code = (plan?.attention as { code?: unknown } | undefined)?.code;
		return plan?.status === 'blocked' && items(plan) > 0 && code !== 'path-conflict';
	}

	entryText(project: ProjectRecord): string {
		const run = project.shipRun;
		const planVersion = String(project.shipPlan?.proposedVersion ?? '');
		if (run?.status === 'shipping') return translate('shipShippingEntry', { version: String(run.version ?? '') });
		if (run?.status === 'shipped') return translate('shipShippedEntry', { version: String(run.version ?? '') });
		if (this.chipAttention(project)) return translate('shipAttentionEntry', { version: planVersion });
		if (project.shipPlan?.status === 'stale') return translate('shipPreparingEntry', { version: planVersion });
		return translate('shipReadyEntry', { version: planVersion });
	}

	cancelProject(id: number): void {
		this.#clear(this.#reloads, id);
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
