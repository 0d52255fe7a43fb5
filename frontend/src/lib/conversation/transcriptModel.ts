// Turns the lines of a claude or codex transcript into a flat list of conversation items. Real
// transcripts are messy: every line is applied on its own, so a broken or unknown one is skipped
// without stopping the lines after it.
import { applyClaudeLine } from './claudeLines';
import { applyCodexLine } from './codexLines';
import { type Item, type Obj, type TranscriptModel, isObj } from './transcriptItems';

export * from './transcriptItems';
export { toolLabel } from './claudeLines';

export type RecordApplier = (m: TranscriptModel, rec: Obj) => void;

/** How each agent whose transcript the page reads applies its records: the page's one list of them. */
const APPLIERS = new Map<string, RecordApplier>([
	['claude', applyClaudeLine],
	['codex', applyCodexLine]
]);

/** Whether the page reads the agent's transcript (for the conversation view and the turn state). */
export const hasTranscript = (agent: string | null | undefined): agent is string => !!agent && APPLIERS.has(agent);

/** How an agent's records are applied; null for an agent without transcripts. */
export function applierFor(agent: string): RecordApplier | null {
	return APPLIERS.get(agent) ?? null;
}

/** A line's record, or null when it is not JSON of a plain object. */
export function parseRecord(line: string): Obj | null {
	let rec: unknown;
	try {
		rec = JSON.parse(line);
	} catch {
		return null;
	}
	return isObj(rec) ? rec : null;
}

export function applyRecord(m: TranscriptModel, apply: RecordApplier, rec: Obj | null): void {
	if (!rec) return;
	try {
		apply(m, rec);
	} catch {
		// One record of a shape nobody foresaw must not hide the rest of the conversation.
	}
}

/** Applies `lines` in order, those from `from` up to `to` only when given. */
export function ingestTranscriptLines(m: TranscriptModel, agent: string, lines: readonly string[], from = 0, to = lines.length): void {
	const apply = applierFor(agent);
	if (!apply) return;
	for (let i = from; i < to; i++) applyRecord(m, apply, parseRecord(lines[i]));
}

export type WorkSummary = {
	steps: number;
	runs: number;
	failed: number;
	running: boolean;
	files: FileCount[];
	/** Files the agent asks to edit, whose edits have no result yet. */
	asked: FileCount[];
	verbs: string[];
};
type FileCount = { path: string; added: number; removed: number };

function countFile(files: Map<string, FileCount>, item: { path: string; added: number; removed: number }): void {
	const f = files.get(item.path) ?? { path: item.path, added: 0, removed: 0 };
	f.added += item.added;
	f.removed += item.removed;
	files.set(item.path, f);
}

export function workSummary(items: readonly Item[]): WorkSummary {
	const files = new Map<string, FileCount>();
	const asked = new Map<string, FileCount>();
	const verbs: string[] = [];
	let runs = 0;
	let failed = 0;
	let running = false;
	for (const item of items) {
		if (item.kind === 'run') {
			runs += 1;
			if (item.done && item.ok === false) failed += 1;
			if (!item.done) running = true;
		} else if (item.kind === 'change') {
			// An edit that did not happen changed no file.
			if (item.failed) {
				failed += 1;
				continue;
			}
			countFile(item.asked ? asked : files, item);
		} else if (item.kind === 'trace' && !verbs.includes(item.label)) verbs.push(item.label);
	}
	return { steps: items.length, runs, failed, running, files: [...files.values()], asked: [...asked.values()], verbs };
}
