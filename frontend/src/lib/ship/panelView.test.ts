import { afterEach, describe, expect, test } from 'vitest';
import { setLang } from '../i18n/i18n.svelte';
import type { ShipPlan, ShipRun } from './plan';
import { firstNotes, panelView } from './panelView';

afterEach(() => setLang('en'));

const note = (id: string, category = 'fixed') => ({
	identity: id,
	actionIdentity: `${id}-action`,
	memberIdentities: [id],
	tickets: [id],
	commits: ['c1'],
	category,
	semver: 'patch',
	productDelta: `${id} delta`,
	proof: [],
	dependencies: [],
	changedPaths: []
});

const plan = (over: Partial<ShipPlan> = {}): ShipPlan => ({
	visible: true,
	status: 'ready',
	snapshot: 's1',
	proposedVersion: '1.3.0',
	items: [{}, {}],
	notes: [note('A', 'added'), note('B', 'fixed')],
	attention: null,
	lastRelease: null,
	...over
});

const ship = (over: Partial<ShipRun> = {}): ShipRun => ({
	runId: 'ship-1',
	kind: 'ship',
	status: 'shipping',
	version: '1.3.0',
	stage: 'preparing',
	step: '',
	log: '',
	failure: '',
	error: null,
	notes: [],
	releaseCommit: null,
	releasedAt: null,
	...over
});
const check = (status: string): ShipRun => ship({ runId: 'check-1', kind: 'check', status });

interface Row {
	name: string;
	plan: ShipPlan | null;
	run?: ShipRun | null;
	state: string | null;
	tone?: string;
	summary: string;
	attention?: string | null;
	check?: string | null;
	runLine?: string | null;
	button?: string | null;
	/** Whether the button is disabled, when there is one. */
	disabled?: boolean;
	hint?: string | null;
	/** What the page knows of the failed ship beyond the records. */
	resumable?: boolean;
}

const contract = (head: string) => ({
	path: 'kivo.release.json',
	branch: 'main',
	head,
	currentTag: 'v1.2.0',
	steps: [],
	rollback: [],
	resume: [],
	stopConditions: []
});

const rows: Row[] = [
	{ name: 'no plan yet', plan: null, state: 'Reading release plan…', summary: 'Reading release plan…', hint: null },
	{
		name: 'ready with two notes',
		plan: plan(),
		state: 'ready',
		tone: 'green',
		summary: '2 finished changes are lined up for this release.',
		button: 'Release 1.3.0',
		hint: 'Kivo checks everything first. Nothing changes unless it passes.'
	},
	{
		name: 'empty',
		plan: plan({ status: 'empty', items: [], notes: [] }),
		state: null,
		summary: 'Nothing is waiting for the next release yet.',
		hint: null
	},
	{
		name: 'blocked without items by a dirty worktree: as quiet as empty',
		plan: plan({ status: 'blocked', items: [], notes: [], attention: { code: 'dirty-worktree', message: 'dirty' } }),
		state: null,
		summary: 'Nothing is waiting for the next release yet.',
		attention: null,
		hint: null
	},
	{
		name: 'blocked without items by a missing dependency',
		plan: plan({ status: 'blocked', items: [], notes: [], attention: { code: 'missing-dependency', message: 'X needs Y' } }),
		state: 'blocked',
		tone: 'amber',
		summary: '0 finished changes are lined up for this release.',
		attention: 'One change is still waiting for work it needs.',
		hint: null
	},
	{
		name: 'blocked with items by a path conflict',
		plan: plan({ status: 'blocked', attention: { code: 'path-conflict', message: 'both touch a.txt' } }),
		state: 'preparing',
		tone: 'accent',
		summary: '2 finished changes are lined up for this release.',
		attention: 'Kivo is safely bringing these changes together. Nothing you need to do.',
		button: null,
		hint: null
	},
	{
		name: 'blocked by a changed plan',
		plan: plan({ status: 'blocked', attention: { code: 'release-plan-changed', message: 'm' } }),
		state: 'blocked',
		summary: '2 finished changes are lined up for this release.',
		attention: 'The release changed. Review it once more.'
	},
	{
		name: 'blocked by anything else',
		plan: plan({ status: 'blocked', attention: { code: 'invalid-release-contract', message: 'the contract is broken' } }),
		state: 'blocked',
		summary: '2 finished changes are lined up for this release.',
		attention: 'This release needs a little attention before it can continue.'
	},
	{
		name: 'updating without items',
		plan: plan({ status: 'stale', items: [], notes: [] }),
		state: 'updating',
		tone: 'faint',
		summary: 'Release inputs changed. Kivo is verifying the new plan.',
		hint: null
	},
	{
		name: 'checking',
		plan: plan(),
		run: check('checking'),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		check: 'Checking that this release would build…',
		button: 'Release 1.3.0',
		disabled: true,
		hint: 'The release can start once this check has finished.'
	},
	{
		name: 'check passed',
		plan: plan(),
		run: check('succeeded'),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		check: 'Checked — this release builds and passes its tests.',
		button: 'Release 1.3.0',
		disabled: false,
		hint: 'Kivo checks everything first. Nothing changes unless it passes.'
	},
	{
		name: 'check failed',
		plan: plan(),
		run: check('failed'),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		check: 'This release would not build yet. See the details before shipping.'
	},
	{
		// The app that ran it was killed: the check did not fail, and it runs again.
		name: 'a check the app did not live to finish',
		plan: plan(),
		run: ship({ runId: 'check-1', kind: 'check', status: 'failed', error: 'The previous release check needs attention.' }),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		check: 'The previous release check needs attention.',
		button: 'Release 1.3.0'
	},
	{
		name: 'shipping at a known step',
		plan: plan(),
		run: ship({ step: 'checks', stage: 'validating' }),
		state: 'shipping',
		tone: 'faint',
		summary: 'Kivo is checking and releasing 1.3.0. You can follow the current step below.',
		runLine: 'Running checks and tests',
		button: null,
		hint: 'Kivo checks, builds, and installs the whole release. This can take a few minutes.'
	},
	{
		name: 'shipping by stage',
		plan: plan(),
		run: ship({ stage: 'tagging' }),
		state: 'shipping',
		summary: 'Kivo is checking and releasing 1.3.0. You can follow the current step below.',
		runLine: 'Marking the released version'
	},
	{
		name: 'shipping in an unknown stage',
		plan: plan(),
		run: ship({ stage: 'who-knows' }),
		state: 'shipping',
		summary: 'Kivo is checking and releasing 1.3.0. You can follow the current step below.',
		runLine: 'Preparing the release'
	},
	{
		name: 'failed before the release commit: a retry',
		plan: plan(),
		run: ship({ status: 'failed', error: 'The prepared release could not be verified.' }),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		runLine: 'The release stopped safely',
		button: 'Release 1.3.0',
		hint: 'Nothing went out. You can safely try the release again.'
	},
	{
		name: 'failed after the release commit, whatever the plan: finish it',
		plan: plan({ status: 'empty', items: [], notes: [], proposedVersion: null }),
		run: ship({ status: 'failed', version: '1.2.1', releaseCommit: 'abc', stage: 'installing' }),
		state: null,
		summary: 'Nothing is waiting for the next release yet.',
		runLine: 'The release stopped safely',
		button: 'Finish releasing 1.2.1',
		disabled: false,
		hint: 'The verified release is preserved. Kivo will continue only from the safe stopping point.'
	},
	{
		name: 'failed after the release commit with the project at it: finish it',
		plan: plan({ status: 'blocked', contract: contract('abc'), attention: { code: 'tag-not-ancestor', message: 'm' } }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'tagging' }),
		state: 'blocked',
		summary: '2 finished changes are lined up for this release.',
		button: 'Finish releasing 1.3.0',
		hint: 'The verified release is preserved. Kivo will continue only from the safe stopping point.'
	},
	{
		// The promotion failed because the project changed: it never reached the release commit.
		name: 'failed at the promotion with the project elsewhere: a fresh release',
		plan: plan({ contract: contract('def') }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'promoting' }),
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		runLine: 'The release stopped safely',
		button: 'Release 1.3.0',
		disabled: false,
		hint: 'Nothing went out. You can safely try the release again.'
	},
	{
		name: 'a resume the page was refused: a fresh release',
		plan: plan({ contract: contract('abc') }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'installing' }),
		resumable: false,
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		button: 'Release 1.3.0',
		// The record says the project was promoted and tagged: something went out.
		hint: '1.3.0 is in the project and tagged, but it was not installed.'
	},
	{
		name: 'a resume refused after the promotion, before the tag',
		plan: plan({ contract: contract('def') }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'tagging' }),
		resumable: false,
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		button: 'Release 1.3.0',
		hint: '1.3.0 is already in the project, but it was not tagged or installed.'
	},
	{
		name: 'a resume refused of a ship stopped at its promotion: nothing went out',
		plan: plan({ contract: contract('abc') }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'promoting' }),
		resumable: false,
		state: 'ready',
		summary: '2 finished changes are lined up for this release.',
		button: 'Release 1.3.0',
		hint: 'Nothing went out. You can safely try the release again.'
	},
	{
		name: 'git data the user cannot write: blocked, named, and nothing offered',
		plan: plan({ status: 'blocked', attention: { code: 'unwritable-git-dir', message: '/p/.git' } }),
		state: 'blocked',
		tone: 'amber',
		summary: '2 finished changes are lined up for this release.',
		attention:
			'Kivo cannot write to the folder below (it belongs to another user or is read-only), so this release cannot be checked, shipped or changed.',
		button: null
	},
	{
		// Finishing it would write the run's record: the hint says what went out instead.
		name: 'git data the user cannot write after a ship stopped at its tag: no resume',
		plan: plan({ status: 'blocked', contract: contract('abc'), attention: { code: 'unwritable-git-dir', message: '/p/.git' } }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'tagging' }),
		state: 'blocked',
		summary: '2 finished changes are lined up for this release.',
		button: null,
		hint: '1.3.0 is already in the project, but it was not tagged or installed.'
	},
	{
		name: 'a failed ship with nothing to release and no resume: no button',
		plan: plan({ status: 'empty', items: [], notes: [], contract: contract('def') }),
		run: ship({ status: 'failed', releaseCommit: 'abc', stage: 'promoting' }),
		state: null,
		summary: 'Nothing is waiting for the next release yet.',
		button: null
	},
	{
		name: 'shipped',
		plan: plan(),
		run: ship({ status: 'shipped', releaseCommit: 'abc', releasedAt: 5, notes: [note('A', 'added')] }),
		state: 'shipped',
		tone: 'green',
		summary: '1.3.0 was released and installed.',
		runLine: '1.3.0 was released and installed.',
		button: null,
		hint: 'Kivo checks everything first. Nothing changes unless it passes.'
	}
];

describe('panel texts', () => {
	test.each(rows)('$name', (row) => {
		const v = panelView(row.plan, row.run ?? null, false, row.resumable);
		expect(v.state?.label ?? null).toBe(row.state);
		if (row.tone) expect(v.state?.tone).toBe(row.tone);
		expect(v.summary).toBe(row.summary);
		if (row.attention !== undefined) expect(v.attention?.text ?? null).toBe(row.attention);
		if (row.check !== undefined) expect(v.foot?.check?.text ?? null).toBe(row.check);
		if (row.runLine !== undefined) expect(v.foot?.run?.text ?? null).toBe(row.runLine);
		if (row.button !== undefined) expect(v.foot?.button?.label ?? null).toBe(row.button);
		if (row.hint !== undefined) expect(v.foot?.hint ?? null).toBe(row.hint);
		if (row.disabled !== undefined) expect(v.foot?.button?.disabled).toBe(row.disabled);
	});

	test("the blocker's own message comes with the attention text", () => {
		const v = panelView(
			plan({ status: 'blocked', attention: { code: 'invalid-release-contract', message: 'the contract is broken' } }),
			null
		);
		expect(v.attention?.message).toBe('the contract is broken');
		expect(v.canDefer).toBe(false);
	});

	test.each([
		{
			lang: 'en' as const,
			text: 'Kivo cannot write to the folder below (it belongs to another user or is read-only), so this release cannot be checked, shipped or changed.'
		},
		{
			lang: 'cs' as const,
			text: 'Kivo nemůže zapisovat do složky níže (patří jinému uživateli nebo je jen pro čtení), takže toto vydání nemůže ověřit, vydat ani upravit.'
		}
	])('git data the user cannot write names the folder and offers nothing that writes ($lang)', ({ lang, text }) => {
		setLang(lang);
		const deferredNotes = [note('LATER')];
		const v = panelView(
			plan({ status: 'blocked', deferredNotes, attention: { code: 'unwritable-git-dir', message: '/p/.git/kivo' } }),
			null
		);
		expect(v.attention).toEqual({ text, message: '/p/.git/kivo', tone: 'amber' });
		expect([v.canDefer, v.canInclude, v.foot]).toEqual([false, false, null]);
		// Another blocker leaves "Include" on offer: including a change may be what unblocks it.
		expect(
			panelView(plan({ status: 'blocked', deferredNotes, attention: { code: 'missing-dependency', message: 'm' } }), null).canInclude
		).toBe(true);
	});

	test.each([
		{
			lang: 'en' as const,
			text: "demo-v1.3.0 already exists, so 1.3.0 cannot go out under that tag. Remove the tag if it was made by mistake, or set the project's version to 1.3.0 so that the next release follows it."
		},
		{
			lang: 'cs' as const,
			text: 'Tag demo-v1.3.0 už existuje, takže verzi 1.3.0 pod ním vydat nejde. Pokud vznikl omylem, smaž ho; jinak nastav verzi projektu na 1.3.0, aby na něj další vydání navázalo.'
		}
	])('an existing tag of the new version is named in words ($lang)', ({ lang, text }) => {
		setLang(lang);
		const blocked = (over: Partial<ShipPlan>) =>
			plan({
				status: 'blocked',
				currentVersion: '1.2.0',
				contract: { ...contract('abc'), currentTag: 'demo-v1.2.0' },
				attention: { code: 'release-tag-already-exists', message: 'demo-v1.3.0 already exists in this project, …' },
				...over
			});
		const v = panelView(blocked({}), null);
		expect(v.attention).toEqual({ text, message: '', tone: 'amber' });
		expect(v.foot).toBeNull();
		// Without the contract the tag cannot be told: the plan's own sentence stands below.
		expect(panelView(blocked({ contract: null }), null).attention?.message).toBe('demo-v1.3.0 already exists in this project, …');
	});

	test('a failed run brings its sentence and its failing line', () => {
		const v = panelView(plan(), ship({ status: 'failed', error: 'It stopped.', failure: 'Tests failed: 2 of 10' }));
		expect([v.foot?.error, v.foot?.failure]).toEqual(['It stopped.', 'Tests failed: 2 of 10']);
		expect(panelView(plan(), check('failed')).foot?.error).toBe('');
	});

	test.each([
		{ lang: 'en' as const, check: 'The previous release check needs attention.', ship: 'The previous release needs attention.' },
		{ lang: 'cs' as const, check: 'Předchozí kontrola vydání potřebuje pozornost.', ship: 'Předchozí vydání potřebuje pozornost.' }
	])('a run the app did not live to finish reads as interrupted ($lang)', ({ lang, check: checkText, ship: shipText }) => {
		setLang(lang);
		const checkRun = ship({ runId: 'check-1', kind: 'check', status: 'failed', error: 'The previous release check needs attention.' });
		const checked = panelView(plan(), checkRun).foot;
		expect([checked?.check, checked?.error]).toEqual([{ text: checkText, busy: false, tone: 'amber' }, '']);
		const shipRun = ship({ status: 'failed', error: 'The previous release needs attention.', releaseCommit: 'abc', stage: 'installing' });
		const shipped = panelView(plan({ contract: contract('abc'), snapshot: 's2' }), { ...shipRun, snapshot: 's1' }).foot;
		expect([shipped?.error, shipped?.button?.resume]).toEqual([shipText, true]);
	});

	test.each([
		{ lang: 'en' as const, n: 1, want: '1 finished change is lined up for this release.' },
		{ lang: 'cs' as const, n: 1, want: 'Na toto vydání čeká 1 dokončená změna.' },
		{ lang: 'en' as const, n: 3, want: '3 finished changes are lined up for this release.' },
		{ lang: 'cs' as const, n: 3, want: 'Na toto vydání čekají 3 dokončené změny.' },
		{ lang: 'cs' as const, n: 5, want: 'Na toto vydání čeká 5 dokončených změn.' }
	])('$lang summary for $n notes', ({ lang, n, want }) => {
		setLang(lang);
		const notes = Array.from({ length: n }, (_, i) => note(`N${i}`));
		expect(panelView(plan({ notes }), null).summary).toBe(want);
	});

	test('the reason a release waits for its check, in Czech too', () => {
		setLang('cs');
		expect(panelView(plan(), check('checking')).foot?.hint).toBe('Vydání půjde spustit, až tato kontrola doběhne.');
	});

	test('while starting the button waits; the version hides once shipped', () => {
		expect(panelView(plan(), null, true).foot?.button).toEqual({
			label: 'Starting the release…',
			resume: false,
			busy: true,
			disabled: true
		});
		expect(panelView(plan(), null).version).toBe('1.3.0');
		expect(panelView(plan(), ship({ status: 'shipped' })).version).toBeNull();
	});
});

describe('lists', () => {
	test('notes group by kind in the fixed order; an unknown kind is not listed; nothing while shipped', () => {
		const notes = [note('F', 'fixed'), note('X', 'mystery'), note('A1', 'added'), note('S', 'security'), note('A2', 'added')];
		const v = panelView(plan({ notes }), null);
		expect(v.groups.map((g) => [g.label, g.notes.map((n) => n.identity)])).toEqual([
			['new', ['A1', 'A2']],
			['fixed', ['F']],
			['security', ['S']]
		]);
		expect(panelView(plan({ notes }), ship({ status: 'shipped' })).groups).toEqual([]);
	});

	test("the receipt: the shipped run's notes in kind order, else the plan's last release", () => {
		const last = { version: '1.2.0', releaseCommit: 'x', releasedAt: 1, notes: [note('OLD')] };
		expect(panelView(plan({ lastRelease: last }), null).receipt).toMatchObject({ version: '1.2.0' });
		const shipped = ship({ status: 'shipped', releaseCommit: 'abc', releasedAt: 9, notes: [note('F', 'fixed'), note('A', 'added')] });
		const v = panelView(plan({ lastRelease: last }), shipped);
		expect(v.receipt?.version).toBe('1.3.0');
		expect(v.receipt?.notes.map((n) => n.identity)).toEqual(['A', 'F']);
	});

	test('an unsupported plan is only the first-release note', () => {
		expect(panelView(plan({ status: 'unsupported', visible: true }), null).unsupported).toBe(true);
		expect(panelView(plan({ status: 'unsupported', visible: true }), null).defect).toBeNull();
	});

	test.each([
		{ code: 'invalid-release-contract', lang: 'en' as const, title: 'The release contract needs a fix' },
		{ code: 'invalid-release-contract', lang: 'cs' as const, title: 'Release kontrakt potřebuje opravu' },
		{ code: 'invalid-inbox-state', lang: 'en' as const, title: 'The release inbox needs a fix' },
		{ code: 'missing-release-contract', lang: 'en' as const, title: null },
		{ code: 'release-not-configured', lang: 'en' as const, title: null }
	])('a file that cannot be read shows its defect instead of a plan ($code, $lang)', ({ code, lang, title }) => {
		setLang(lang);
		const v = panelView(plan({ status: 'unsupported', attention: { code, message: 'kivo.release.json is not valid JSON.' } }), null);
		expect(v.defect).toEqual(title ? { title, message: 'kivo.release.json is not valid JSON.' } : null);
	});
});

describe('the notes drawn first', () => {
	const groups = [
		{ category: 'added' as const, label: 'Added', notes: [note('A1'), note('A2'), note('A3')] },
		{ category: 'fixed' as const, label: 'Fixed', notes: [note('F1'), note('F2')] }
	];
	test.each([
		[0, []],
		[2, ['A1', 'A2']],
		[3, ['A1', 'A2', 'A3']],
		[4, ['A1', 'A2', 'A3', 'F1']],
		[9, ['A1', 'A2', 'A3', 'F1', 'F2']]
	])('a limit of %i draws %j', (limit, ids) => {
		const cut = firstNotes(groups, limit);
		expect(cut.flatMap((g) => g.notes.map((n) => n.identity))).toEqual(ids);
		expect(cut.every((g) => g.notes.length > 0)).toBe(true);
	});
	test('a group shown whole is the same object', () => {
		const cut = firstNotes(groups, 4);
		expect(cut[0]).toBe(groups[0]);
		expect(cut[1]).not.toBe(groups[1]);
	});
});
