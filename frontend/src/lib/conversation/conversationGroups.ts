// Groups the flat item list into turns for drawing: each user message on its own, the agent's
// items of one turn together, its tool work gathered into collapsible blocks.
import { shortPath, workSummary, type Item, type ChangeItem, type RunItem, type TraceItem, type WorkSummary } from './transcriptModel';
import { safeHref } from './messageFormat';

export type WorkItem = TraceItem | RunItem | ChangeItem;
export type AgentBlock = { key: string; kind: 'work'; list: WorkItem[] } | { key: string; kind: 'item'; item: Exclude<Item, WorkItem> };
/** `from` is the index of the group's first item in the list it was built from. */
export type UserGroup = { key: string; role: 'user'; item: Extract<Item, { kind: 'user' | 'cmd' }>; day: string; from: number };
export type AgentGroup = { key: string; role: 'agent'; run: number; at: string | null; blocks: AgentBlock[]; day: string; from: number };
export type Group = UserGroup | AgentGroup;

/** The local calendar date of a timestamp, empty when there is none or it does not parse. */
const days = new Map<string, string>();
export function dayOf(at: string | null): string {
	if (!at) return '';
	// Every zone's offset is whole minutes, so a UTC timestamp's local day is that of its minute:
	// a transcript's records, seconds apart, parse one date a minute instead of one each.
	const key = UTC_TO_SECONDS.test(at) ? at.slice(0, 16) : at;
	const known = days.get(key);
	if (known !== undefined) return known;
	if (days.size > 50_000) days.clear();
	const day = parseDay(at);
	days.set(key, day);
	return day;
}
const UTC_TO_SECONDS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z$/;
function parseDay(at: string): string {
	const d = new Date(at);
	if (Number.isNaN(d.getTime())) return '';
	return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

/** Where a trace's detail leads: the file it names, a web page, or nowhere. */
export function traceTarget(item: TraceItem): { path: string } | { url: string } | null {
	if (item.path) return { path: item.path };
	if (item.url && safeHref(item.url)) return { url: item.url };
	return null;
}

/** Whether pending messages need a "today" separator: the last group is of another day. */
export function pendingNeedsToday(lastDay: string | undefined, pending: number, now = new Date()): boolean {
	return pending > 0 && lastDay !== dayOf(now.toISOString());
}

const isWork = (item: Item): item is WorkItem => item.kind === 'trace' || item.kind === 'run' || item.kind === 'change';

/**
 * Groups the items; a group whose items are all the same objects as in `previous` is that same
 * group object again, so a new line at the end redraws only the turns it changed. With
 * `changedFrom` (no item before that index changed since `previous` was made) only the groups
 * from there on are built again: a line appended to a long conversation does not regroup it all.
 */
export function groupConversation(items: readonly Item[], previous: readonly Group[] = [], changedFrom = 0): Group[] {
	let keep = 0;
	if (changedFrom > 0 && previous.length) {
		// The last group that starts at or before the change may grow; the ones before it stay.
		let k = previous.length - 1;
		while (k > 0 && previous[k].from > changedFrom) k--;
		if (items[previous[k].from] === itemsOf(previous[k])[0]) keep = k;
	}
	const groups = buildGroups(items, keep ? previous[keep].from : 0);
	const rest = previous.slice(keep);
	if (!rest.length) return groups;
	const old = new Map(rest.map((g) => [g.key, g]));
	const built = groups.map((g) => {
		const was = old.get(g.key);
		if (!was) return g;
		if (!sameItems(was, g)) return keepBlocks(was, g);
		// Turns put in before it (the earlier part of a long conversation) move it down the list;
		// where it starts is bookkeeping, so the turn keeps its object and its drawing.
		was.from = g.from;
		if (was.role === 'agent' && g.role === 'agent') was.run = g.run;
		return was;
	});
	return keep ? previous.slice(0, keep).concat(built) : built;
}

function itemsOf(g: Group): Item[] {
	if (g.role === 'user') return [g.item];
	return g.blocks.flatMap((b): Item[] => (b.kind === 'work' ? b.list : [b.item]));
}
function sameItems(a: Group, b: Group): boolean {
	const x = itemsOf(a);
	const y = itemsOf(b);
	if (x.length !== y.length || a.role !== b.role) return false;
	if (a.role === 'agent' && b.role === 'agent' && a.blocks.length !== b.blocks.length) return false;
	return x.every((item, i) => item === y[i]);
}

// A turn that grew keeps the blocks it had, so only its new or changed blocks are drawn again.
function keepBlocks(was: Group, g: Group): Group {
	if (was.role !== 'agent' || g.role !== 'agent') return g;
	const before = new Map(was.blocks.map((b) => [b.key, b]));
	g.blocks = g.blocks.map((b) => {
		const o = before.get(b.key);
		if (!o || o.kind !== b.kind) return b;
		if (o.kind === 'item' && b.kind === 'item') return o.item === b.item ? o : b;
		if (o.kind === 'work' && b.kind === 'work')
			return o.list.length === b.list.length && o.list.every((item, i) => item === b.list[i]) ? o : b;
		return b;
	});
	return g;
}

function buildGroups(items: readonly Item[], start: number): Group[] {
	const groups: Group[] = [];
	let agent: AgentGroup | null = null;
	for (let i = start; i < items.length; i++) {
		const item = items[i];
		if (item.kind === 'user' || item.kind === 'cmd') {
			groups.push({ key: item.id, role: 'user', item, day: dayOf(item.at), from: i });
			agent = null;
			continue;
		}
		if (!agent || agent.run !== item.run) {
			agent = { key: `g${item.id}`, role: 'agent', run: item.run, at: item.at, blocks: [], day: dayOf(item.at), from: i };
			groups.push(agent);
		}
		const last = agent.blocks[agent.blocks.length - 1];
		if (isWork(item)) {
			if (last?.kind === 'work') last.list.push(item);
			else agent.blocks.push({ key: `w${item.id}`, kind: 'work', list: [item] });
		} else agent.blocks.push({ key: item.id, kind: 'item', item });
	}
	return groups;
}

const FIVE_MINUTES = 5 * 60_000;
function close(a: string | null, b: string | null): boolean {
	const x = a ? Date.parse(a) : NaN;
	const y = b ? Date.parse(b) : NaN;
	return Number.isFinite(x) && Number.isFinite(y) && Math.abs(x - y) < FIVE_MINUTES;
}

/** A group drawn without its own head: it continues the previous one of the same side. */
export function compactGroup(prev: Group | undefined, group: Group, live: boolean): boolean {
	if (!prev || prev.role !== group.role || prev.day !== group.day) return false;
	if (group.role === 'user') return close((prev as UserGroup).item.at, group.item.at);
	return !live && close((prev as AgentGroup).at, group.at);
}

type Translate = (key: string, params?: Record<string, string | number>) => string;
type Plural = (n: number, one: string, few: string, many: string) => string;

const ACTIVITY: Record<string, string> = {
	thinking: 'actThinking',
	Read: 'actRead',
	Grep: 'actSearch',
	Glob: 'actSearch',
	WebSearch: 'actWeb',
	web: 'actWeb',
	WebFetch: 'actFetch',
	ToolSearch: 'actTools',
	'tool search': 'actTools',
	Task: 'actDelegate',
	Agent: 'actDelegate',
	Workflow: 'actDelegate',
	TodoWrite: 'actPlan',
	TaskCreate: 'actPlan',
	TaskUpdate: 'actPlan',
	AskUserQuestion: 'actAsk'
};
export function activityWord(label: string, t: Translate): string {
	const key = ACTIVITY[label];
	return key ? t(key) : label;
}

/** A run's title: its note when that reads as prose, else the command itself. */
export function runTitle(run: RunItem): { text: string; prose: boolean } {
	const prose = run.note.includes(' ') && !run.note.startsWith('/');
	return { text: prose ? run.note : run.command, prose };
}

const fileName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

export function workSummaryText(list: readonly WorkItem[], t: Translate, plural: Plural): { text: string; failed: boolean } {
	const s = workSummary(list);
	const parts = [plural(s.steps, 'convStepOne', 'convStepFew', 'convStepMany')];
	const files = (word: string, list: WorkSummary['files']) => {
		if (!list.length) return;
		const shown = list
			.slice(0, 2)
			.map((f) => `${fileName(f.path)}${f.added ? ` +${f.added}` : ''}${f.removed ? ` −${f.removed}` : ''}`)
			.join(', ');
		const more = list.length > 2 ? ` ${t('convMoreFiles', { count: list.length - 2 })}` : '';
		parts.push(`${t(word)} ${shown}${more}`);
	};
	files('convEdited', s.files);
	// An edit whose result has not come (the agent waits at its permission prompt) is not made yet.
	files('convWantsEdit', s.asked);
	const failed = s.failed ? plural(s.failed, 'convFailedOne', 'convFailedFew', 'convFailedMany') : '';
	if (s.runs) {
		const runs = plural(s.runs, 'convRunOne', 'convRunFew', 'convRunMany');
		// A command still running has no outcome yet: no tick for the block while one runs.
		const outcome = [failed, s.running ? t('convRunning') : ''].filter(Boolean).join(' · ');
		parts.push(outcome ? `${runs} · ${outcome}` : `${runs} ✓`);
	} else if (failed) {
		// Only edits failed: the count stands on its own.
		parts.push(failed);
	}
	if (s.verbs.length) {
		const words = s.verbs
			.slice(0, 3)
			.map((v) => activityWord(v, t))
			.join(', ');
		parts.push(s.verbs.length > 3 ? `${words}…` : words);
	}
	return { text: parts.join(' · '), failed: s.failed > 0 };
}

export function liveWorkText(list: readonly WorkItem[], t: Translate): string {
	const last = list[list.length - 1];
	if (!last) return '';
	if (last.kind === 'trace') return last.detail ? `${activityWord(last.label, t)} · ${last.detail}` : activityWord(last.label, t);
	if (last.kind === 'run') return runTitle(last).text;
	if (last.failed) return shortPath(last.path);
	return `${t(last.asked ? 'convWantsEdit' : 'convEdited')} ${shortPath(last.path)}`;
}

/** Whether the newest agent reply already holds the last line the agent shows on screen. */
export function caughtUp(items: readonly Item[], activity: readonly string[]): boolean {
	const lastLine = activity[activity.length - 1];
	if (!lastLine) return false;
	const squash = (s: string) => s.replace(/\s+/g, ' ').trim();
	for (let i = items.length - 1; i >= 0; i--) {
		const item = items[i];
		if (item.kind === 'user') return false;
		if (item.kind === 'say' || item.kind === 'code') return squash(item.text).includes(squash(lastLine));
	}
	return false;
}
