// The release records as the ship panel reads them, and the small questions the panel and the
// page's orchestration both ask of a plan. Everything arrives as JSON from the back end, so each
// reader tolerates a missing or mistyped field instead of trusting the shape.
import type { Json } from '../ipc/bridge';

/** The release plan as the page reads it; the ship panel reads the rest of its fields. */
export interface ShipPlan {
	visible: boolean;
	status?: string;
	snapshot?: string;
	[field: string]: Json | undefined;
}

export interface ShipRun {
	runId: string;
	status: string;
	kind?: string;
	[field: string]: Json | undefined;
}

export interface ReleaseNote {
	identity: string;
	actionIdentity?: string;
	memberIdentities: string[];
	tickets: string[];
	commits: string[];
	category: string;
	semver: string;
	productDelta: string;
	proof: { command: string }[];
	dependencies: string[];
	changedPaths: string[];
	/** Kept for later, but already in the project's HEAD: it goes out with this release. */
	deferredInProject?: boolean;
}

export interface ReleaseStep {
	title: string;
	command: string;
	effect: string;
	targets: string[];
}

export interface ReleaseContract {
	path: string;
	branch: string;
	head: string;
	dirty?: boolean;
	currentTag: string;
	steps: ReleaseStep[];
	rollback: string[];
	resume: string[];
	stopConditions: string[];
}

export interface ReleaseReceipt {
	version: string;
	releaseCommit: string;
	releasedAt: number;
	notes: ReleaseNote[];
}

export const CATEGORIES = ['added', 'changed', 'fixed', 'performance', 'security', 'removed'] as const;
export type Category = (typeof CATEGORIES)[number];

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export const itemCount = (plan: ShipPlan | null): number => list(plan?.items).length;
export const planNotes = (plan: ShipPlan | null): ReleaseNote[] => list(plan?.notes);
export const deferredNotes = (plan: ShipPlan | null): ReleaseNote[] => list(plan?.deferredNotes);
export const attentionCode = (plan: ShipPlan | null): string => text((plan?.attention as { code?: unknown } | null | undefined)?.code);
export const attentionMessage = (plan: ShipPlan | null): string =>
	text((plan?.attention as { message?: unknown } | null | undefined)?.message);
export const proposedVersion = (plan: ShipPlan | null): string => text(plan?.proposedVersion);
export const contractOf = (plan: ShipPlan | null): ReleaseContract | null =>
	plan?.contract && typeof plan.contract === 'object' ? (plan.contract as unknown as ReleaseContract) : null;
export const lastReleaseOf = (plan: ShipPlan | null): ReleaseReceipt | null =>
	plan?.lastRelease && typeof plan.lastRelease === 'object' ? (plan.lastRelease as unknown as ReleaseReceipt) : null;
export const textList = (value: unknown): string[] => list<unknown>(value).filter((v): v is string => typeof v === 'string');

/** A check or ship that is still going. */
export const runLive = (run: ShipRun | null): boolean => run?.status === 'checking' || run?.status === 'shipping';

/**
 * A failed ship that can be finished from its release commit: the project must stand at that
 * commit, clean and on its branch. A plan read since the ship moved the project on tells where
 * it stands (without its contract the records decide). The plan of the ship's own snapshot says
 * nothing of that, the promotion moving the snapshot on: there the ship's stage tells whether it
 * got past its promotion, so a ship that stopped at its promotion with the project as it was
 * offers a fresh release, not a finish that can only be refused. So does a plan read while the
 * ship still ran (`readWhileShipping`), which cannot tell where the ship left the project.
 */
export function runResumable(run: ShipRun | null, plan: ShipPlan | null = null, readWhileShipping = false): boolean {
	const commit = text(run?.releaseCommit);
	if (run?.kind !== 'ship' || run.status !== 'failed' || !commit) return false;
	if (plan && (readWhileShipping || plan.snapshot === run.snapshot)) return run.stage === 'tagging' || run.stage === 'installing';
	const contract = contractOf(plan);
	if (!contract) return true;
	return contract.head === commit && contract.dirty !== true && attentionCode(plan) !== 'wrong-branch';
}

/** The back end's sentences of a run it found unfinished after the app that ran it was gone. */
const INTERRUPTED = ['The previous release check needs attention.', 'The previous release needs attention.'];

/** A run whose app was gone before it ended: it was interrupted, not failed by what it ran. */
export const runInterrupted = (run: ShipRun | null): boolean => run?.status === 'failed' && INTERRUPTED.includes(text(run.error));

/** A check that is still going: no ship can start beside it. */
export const checkRunning = (run: ShipRun | null): boolean => run?.kind === 'check' && run.status === 'checking';

/** The identity a disposition change names: the action identity, else the first member, else its own. */
export function actionIdentity(note: ReleaseNote): string {
	return text(note.actionIdentity) || text(list(note.memberIdentities)[0]) || text(note.identity);
}

/** Notes by category in the fixed order, empty groups left out, unknown categories not shown. */
export function groupNotes(notes: readonly ReleaseNote[]): { category: Category; notes: ReleaseNote[] }[] {
	return CATEGORIES.map((category) => ({ category, notes: notes.filter((n) => n.category === category) })).filter(
		(g) => g.notes.length > 0
	);
}

export function shipChipVisible(plan: ShipPlan | null): boolean {
	return !!plan && ['ready', 'stale', 'blocked'].includes(plan.status ?? '') && itemCount(plan) > 0;
}

export function shipConflictPending(plan: ShipPlan | null): boolean {
	return plan?.status === 'blocked' && itemCount(plan) > 0 && attentionCode(plan) === 'path-conflict';
}

export function shipNeedsAttention(plan: ShipPlan | null): boolean {
	return plan?.status === 'blocked' && itemCount(plan) > 0 && !shipConflictPending(plan);
}

/**
 * Blocked by something the plan's snapshot does not cover (a tag is no file of the project): the
 * blocker may be gone without the snapshot moving, so the poll asks for the plan again.
 */
export const shipBlockedOutsideSnapshot = (plan: ShipPlan | null): boolean =>
	plan?.status === 'blocked' && attentionCode(plan) === 'release-tag-already-exists';

/** The project's git data cannot be written by this user: nothing that writes can succeed. */
export const shipCannotWrite = (plan: ShipPlan | null): boolean => attentionCode(plan) === 'unwritable-git-dir';

export function shipNothingWaiting(plan: ShipPlan | null): boolean {
	if (plan?.status === 'empty') return true;
	const code = attentionCode(plan);
	return plan?.status === 'blocked' && itemCount(plan) === 0 && (code === 'dirty-worktree' || code === 'wrong-branch');
}

/** What a plan shows while its reload is pending: a blocked plan stays blocked, any other is updating. */
export function reloadingShipStatus(status: string | undefined): 'blocked' | 'stale' {
	return status === 'blocked' ? 'blocked' : 'stale';
}
