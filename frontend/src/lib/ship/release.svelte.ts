// One open project's release state as the page shows it: the plan and the run last read, which
// load of the plan is the latest, the snapshot already checked, the change being included or
// deferred, and the outcome the sidebar flashes. `Ship` keeps one per project and changes it.
import { reloadingShipStatus, runLive, type ShipPlan, type ShipRun } from './plan';

export type ShipOutcome = 'success' | 'failure';

export class ProjectRelease {
	// The plan and the run are replaced whole with each answer and never edited in place, so they
	// are kept as they came: deep state would wrap each of a long plan's notes in a proxy of its
	// own the first time the panel read it. A change of the plan's status makes a new plan object.
	#plan = $state.raw<ShipPlan | null>(null);
	#run = $state.raw<ShipRun | null>(null);
	#readWhileShipping = $state(false);
	#changing = $state<string | null>(null);
	#outcome = $state<ShipOutcome | null>(null);
	#loads = 0;
	#verified: string | null = null;

	get plan(): ShipPlan | null {
		return this.#plan;
	}

	get run(): ShipRun | null {
		return this.#run;
	}

	/** The plan on show was read while a ship ran: it cannot tell where that ship left the project. */
	get planReadWhileShipping(): boolean {
		return this.#readWhileShipping;
	}

	/** The identity of the change being included or deferred; null while none is. */
	get changing(): string | null {
		return this.#changing;
	}

	/** The outcome of a ship the sidebar flashes; null once the flash is over. */
	get outcome(): ShipOutcome | null {
		return this.#outcome;
	}

	/** The snapshot whose automatic check was started; null before the first. */
	get verified(): string | null {
		return this.#verified;
	}

	/** A load of the plan begins: its number, to tell its answer from a later load's. */
	beginLoad(): number {
		return ++this.#loads;
	}

	isLatestLoad(load: number): boolean {
		return load === this.#loads;
	}

	showPlan(plan: ShipPlan): void {
		this.#plan = plan;
		this.#readWhileShipping = this.#run?.kind === 'ship' && runLive(this.#run);
	}

	showRun(run: ShipRun | null): void {
		this.#run = run;
	}

	/** The shown plan no longer matches the project: it shows "updating" until the next load. */
	markPlanStale(): void {
		this.#setStatus('stale');
	}

	/** A reload of the plan waits: a blocked plan stays blocked, any other shows "updating". */
	markPlanReloading(): void {
		if (this.#plan) this.#setStatus(reloadingShipStatus(this.#plan.status));
	}

	#setStatus(status: string): void {
		if (this.#plan && this.#plan.status !== status) this.#plan = { ...this.#plan, status };
	}

	/** The automatic check of `snapshot` starts: it is not started again for that snapshot. */
	checkStarted(snapshot: string): void {
		this.#verified = snapshot;
	}

	beginChange(identity: string): void {
		this.#changing = identity;
	}

	endChange(): void {
		this.#changing = null;
	}

	flashOutcome(outcome: ShipOutcome): void {
		this.#outcome = outcome;
	}

	endFlash(): void {
		this.#outcome = null;
	}
}
