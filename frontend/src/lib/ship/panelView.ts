// What the ship panel shows for a plan and a run: every label, summary, hint and colour, worked
// out here so the component only lays it out and the texts can be tested without a page.
import { plural, translate, type TextKey } from '../i18n/i18n.svelte';
import {
	attentionCode,
	attentionMessage,
	checkRunning,
	contractOf,
	deferredNotes,
	groupNotes,
	itemCount,
	lastReleaseOf,
	planNotes,
	proposedVersion,
	runInterrupted,
	runResumable,
	shipCannotWrite,
	shipNothingWaiting,
	type Category,
	type ReleaseContract,
	type ReleaseNote,
	type ShipPlan,
	type ShipRun
} from './plan';

export type Tone = 'green' | 'accent' | 'amber' | 'red' | 'faint';

export interface PanelView {
	unsupported: boolean;
	/** A release contract or inbox that cannot be read, shown instead of a plan: its sentence from the plan. */
	defect: { title: string; message: string } | null;
	shipping: boolean;
	shipped: boolean;
	version: string | null;
	/** Null when the state is not shown (nothing waiting). */
	state: { label: string; tone: Tone } | null;
	summary: string;
	/** A blocked plan's attention: the panel's own text and the blocker's message from the plan. */
	attention: { text: string; message: string; tone: Tone } | null;
	groups: { category: Category; label: string; notes: ReleaseNote[] }[];
	deferred: ReleaseNote[];
	/** Notes carry "Ship later" unless the plan is blocked. */
	canDefer: boolean;
	/** Changes kept for later carry "Include" unless the inbox cannot be written. */
	canInclude: boolean;
	receipt: { version: string; notes: ReleaseNote[] } | null;
	log: string;
	contract: ReleaseContract | null;
	statePath: string;
	foot: PanelFoot | null;
}

export interface PanelFoot {
	check: { text: string; busy: boolean; tone: Tone } | null;
	/** A failed run's own sentence and the failing line of its output, each possibly empty. */
	error: string;
	failure: string;
	/** Disabled while it runs, and while a check runs (the hint then says why). */
	button: { label: string; resume: boolean; busy: boolean; disabled: boolean } | null;
	run: { text: string; busy: boolean; tone: Tone } | null;
	hint: string;
}

const STEPS: Record<string, TextKey> = {
	worktree: 'shipStepWorktree',
	versions: 'shipStepVersions',
	changesets: 'shipStepChangesets',
	deps: 'shipStepDeps',
	checks: 'shipStepChecks',
	'preview-build': 'shipStepPreviewBuild',
	'version-bump': 'shipStepVersionBump',
	bundle: 'shipStepBundle',
	'commit-tag': 'shipStepCommitTag',
	install: 'shipStepInstall'
};

const STAGES: Record<string, TextKey> = {
	validating: 'shipStageValidating',
	promoting: 'shipStagePromoting',
	tagging: 'shipStageTagging',
	installing: 'shipStageInstalling'
};

const STATUS_LABELS: Record<string, TextKey> = {
	ready: 'shipReady',
	blocked: 'shipBlocked',
	stale: 'shipStale',
	empty: 'shipEmpty'
};

const CATEGORY_LABELS: Record<Category, TextKey> = {
	added: 'shipCategoryAdded',
	changed: 'shipCategoryChanged',
	fixed: 'shipCategoryFixed',
	performance: 'shipCategoryPerformance',
	security: 'shipCategorySecurity',
	removed: 'shipCategoryRemoved'
};

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const own = <T>(table: Record<string, T>, key: string): T | undefined => (Object.hasOwn(table, key) ? table[key] : undefined);

/** Files whose defect the panel shows in place of a plan, by the plan's attention code. */
const DEFECTS: Record<string, TextKey> = {
	'invalid-release-contract': 'shipContractDefect',
	'invalid-inbox-state': 'shipInboxDefect'
};

/**
 * The tag the proposed version would get: the contract's current tag is its prefix and the
 * current version, so the prefix is what stands before that version. Empty when it cannot tell.
 */
function targetTag(plan: ShipPlan | null): string {
	const current = str(plan?.currentVersion);
	const currentTag = str(contractOf(plan)?.currentTag);
	const proposed = proposedVersion(plan);
	if (!current || !proposed || !currentTag.endsWith(current)) return '';
	return currentTag.slice(0, currentTag.length - current.length) + proposed;
}

function attentionKey(code: string): TextKey {
	if (code === 'path-conflict') return 'shipAttentionConflict';
	if (code === 'missing-dependency' || code === 'dependency-cycle') return 'shipAttentionDependency';
	if (code === 'dirty-worktree' || code === 'wrong-branch') return 'shipAttentionWorkspace';
	if (code === 'release-plan-changed') return 'shipPlanChanged';
	if (code === 'unwritable-git-dir') return 'shipAttentionUnwritable';
	return 'shipAttentionDefault';
}

/**
 * The hint under a failed ship that is not to be finished: what its record says went out. A ship
 * stops at its promotion with the project as it was; after that the project holds the release.
 */
function stoppedHint(run: ShipRun): string {
	const version = str(run.version);
	if (str(run.releaseCommit) && run.stage === 'tagging') return translate('shipPromotedHint', { version });
	if (str(run.releaseCommit) && run.stage === 'installing') return translate('shipTaggedHint', { version });
	return translate('shipRetryHint');
}

function runLineText(run: ShipRun, shipFailed: boolean, shipped: boolean): string {
	if (shipFailed) return translate('shipReleaseStopped');
	if (shipped) return translate('shipShippedSummary', { version: str(run.version) });
	const step = own(STEPS, str(run.step));
	if (step) return translate(step);
	return translate(own(STAGES, str(run.stage)) ?? 'shipStagePreparing');
}

/** The notes of a receipt in category order. */
const receiptNotes = (notes: unknown): ReleaseNote[] =>
	groupNotes(Array.isArray(notes) ? (notes as ReleaseNote[]) : []).flatMap((g) => g.notes);

/**
 * `resumable` is whether the failed ship can be finished; the page knows more than the two records
 * (a resume it was refused), and without it the records decide.
 */
export function panelView(plan: ShipPlan | null, run: ShipRun | null, starting = false, resumable = runResumable(run, plan)): PanelView {
	const status = plan?.status ?? '';
	const shipping = run?.status === 'shipping';
	const shipped = run?.status === 'shipped';
	const nothingWaiting = shipNothingWaiting(plan);
	const conflict = status === 'blocked' && attentionCode(plan) === 'path-conflict';
	const notes = planNotes(plan);
	const proposed = proposedVersion(plan);
	const ship = run?.kind === 'ship';
	const check = run?.kind === 'check';
	const shipFailed = ship && run?.status === 'failed';
	// A resume writes the run's record: not where the git data cannot be written.
	const cannotWrite = shipCannotWrite(plan);
	const canResume = resumable && !cannotWrite;
	// The back end starts no ship beside a running check: the button waits, disabled, with the reason.
	const waitForCheck = checkRunning(run);
	const canRelease = (status === 'ready' || status === 'stale') && itemCount(plan) > 0 && !shipping && !shipped;

	let summary: string;
	if (!plan) summary = translate('shipReading');
	else if (shipped) summary = translate('shipShippedSummary', { version: str(run?.version) });
	else if (shipping) summary = translate('shipShippingSummary', { version: str(run?.version) });
	else if (nothingWaiting) summary = translate('shipNothingQueued');
	else if (status === 'stale' && itemCount(plan) === 0) summary = translate('shipStaleSummary');
	else summary = plural(notes.length, 'shipSummaryOne', 'shipSummaryFew', 'shipSummaryMany');

	let state: PanelView['state'] = null;
	if (shipping || shipped || !nothingWaiting) {
		const label = shipping
			? translate('shipStateShipping')
			: shipped
				? translate('shipStateShipped')
				: conflict
					? translate('shipPreparing')
					: translate((plan && own(STATUS_LABELS, status)) || 'shipReading');
		const tone: Tone =
			shipped || (!shipping && status === 'ready') ? 'green' : conflict ? 'accent' : !shipping && status === 'blocked' ? 'amber' : 'faint';
		state = { label, tone };
	}

	// An existing tag of the new version is named in the panel's own words, which say all the
	// plan's sentence does.
	const tag = attentionCode(plan) === 'release-tag-already-exists' ? targetTag(plan) : '';
	const attention =
		status === 'blocked' && !nothingWaiting
			? {
					text: tag ? translate('shipAttentionTagExists', { tag, version: proposed }) : translate(attentionKey(attentionCode(plan))),
					message: tag ? '' : attentionMessage(plan),
					tone: (conflict ? 'accent' : 'amber') as Tone
				}
			: null;
	const defectKey = status === 'unsupported' ? own(DEFECTS, attentionCode(plan)) : undefined;

	// A run the app did not live to finish says so; it did not fail by what it ran.
	const interrupted = runInterrupted(run);
	const checkLine: PanelFoot['check'] =
		check && run?.status === 'checking'
			? { text: translate('shipVerifying'), busy: true, tone: 'faint' }
			: check && run?.status === 'succeeded'
				? { text: translate('shipVerified'), busy: false, tone: 'green' }
				: check && interrupted
					? { text: translate('shipCheckInterrupted'), busy: false, tone: 'amber' }
					: check && run?.status === 'failed'
						? { text: translate('shipVerifyFailed'), busy: false, tone: 'red' }
						: null;

	let foot: PanelFoot | null = null;
	if (canRelease || shipping || shipFailed || shipped || checkLine) {
		const failed = (ship || check) && run?.status === 'failed';
		const resumeVersion = str(run?.version) || proposed;
		foot = {
			check: checkLine,
			error: !failed ? '' : interrupted ? (check ? '' : translate('shipReleaseInterrupted')) : str(run?.error),
			failure: failed ? str(run?.failure) : '',
			button:
				canRelease || canResume
					? {
							label: starting
								? translate('shipStartingRelease')
								: canResume
									? translate('shipResumeRelease', { version: resumeVersion })
									: translate('shipReleaseVersion', { version: proposed }),
							resume: canResume,
							busy: starting,
							disabled: starting || (!canResume && waitForCheck)
						}
					: null,
			run:
				run && (shipping || shipFailed || shipped)
					? { text: runLineText(run, shipFailed, shipped), busy: shipping, tone: shipped ? 'green' : shipFailed ? 'red' : 'faint' }
					: null,
			hint: shipping
				? translate('shipReleaseTakesWhile')
				: shipFailed && run
					? canResume
						? translate('shipResumeHint')
						: stoppedHint(run)
					: translate(canRelease && waitForCheck ? 'shipReleaseAfterCheck' : 'shipReleaseSafetyHint')
		};
	}

	const last = lastReleaseOf(plan);
	const receipt =
		shipped && str(run?.releaseCommit) && run?.releasedAt != null
			? { version: str(run.version), notes: receiptNotes(run.notes) }
			: last
				? { version: str(last.version), notes: receiptNotes(last.notes) }
				: null;

	return {
		unsupported: status === 'unsupported',
		defect: defectKey ? { title: translate(defectKey), message: attentionMessage(plan) } : null,
		shipping,
		shipped,
		version: shipped ? null : proposed || null,
		state,
		summary,
		attention,
		groups: shipped ? [] : groupNotes(notes).map((g) => ({ ...g, label: translate(CATEGORY_LABELS[g.category]) })),
		deferred: deferredNotes(plan),
		canDefer: status !== 'blocked',
		canInclude: !cannotWrite,
		receipt,
		log: str(run?.log),
		contract: contractOf(plan),
		statePath: str(plan?.statePath),
		foot
	};
}

/** Notes drawn with the panel's first frame; the rest follow a step a frame. */
export const FIRST_NOTES = 30;
export const NOTES_PER_FRAME = 60;

/**
 * The groups cut to their first `limit` notes in the order shown: a long plan paints its first
 * screen at once instead of laying out every note before anything shows. A group keeps its
 * object while it is shown whole.
 */
export function firstNotes(groups: PanelView['groups'], limit: number): PanelView['groups'] {
	const out: PanelView['groups'] = [];
	let left = limit;
	for (const g of groups) {
		if (left <= 0) break;
		out.push(g.notes.length <= left ? g : { ...g, notes: g.notes.slice(0, left) });
		left -= g.notes.length;
	}
	return out;
}
