// A long conversation opens at its end. The lines of a first read are modelled from a user turn
// near their end, drawn, and the lines before it joined in after that frame is painted: the view
// shows what a person looks at without first reading thousands of lines nobody sees yet.
//
// The join answers the model the lines would have made read all at once, but for the item ids
// (the later part was numbered first; ids stay unique). That holds because the later part starts
// at a user turn: a turn closes every call still open before it and breaks a run of equal traces,
// so what follows does not depend on what came before, with two exceptions that are checked for
// (then the lines are modelled whole): the output of a slash command given before the cut, and
// codex, whose messages are matched with their copies from anywhere earlier.
import {
	type Obj,
	type RecordApplier,
	type TranscriptModel,
	applierFor,
	applyRecord,
	closePendingCalls,
	createTranscriptModel,
	ingestTranscriptLines,
	parseRecord
} from './transcriptModel';

/** Fewer lines than this are modelled whole: they are read in a few ms anyway. */
export const SPLIT_FROM_LINES = 1000;
/** The later part holds at least this many lines, many times what fills the view. */
export const TAIL_LINES = 300;

export type Tail = {
	/** The model of the lines from `cut` on (all of them when `cut` is 0). */
	model: TranscriptModel;
	cut: number;
};

// Whether a record starts a user turn whatever came before it: the same reading as the model's,
// on a model of its own.
function startsTurn(rec: Obj | null, apply: RecordApplier = applierFor('claude')!): boolean {
	if (!rec || (apply === applierFor('claude') && rec.type !== 'user')) return false;
	const scratch = createTranscriptModel();
	applyRecord(scratch, apply, rec);
	return scratch.items.length === 1 && scratch.items[0].kind === 'user';
}

// A slash command's output completes the last command: one before the cut would be missed.
function leansOnHead(lines: readonly string[], cut: number): boolean {
	for (let i = cut; i < lines.length; i++) {
		const line = lines[i];
		if (line.includes('<command-name>')) return false;
		if (line.includes('<local-command-stdout>')) return true;
	}
	return false;
}

// Whether a record adds to the conversation, on a model of its own.
function addsItem(rec: Obj | null, apply: RecordApplier): boolean {
	if (!rec) return false;
	const scratch = createTranscriptModel();
	applyRecord(scratch, apply, rec);
	return scratch.items.length > 0;
}

/**
 * The index of the first line that starts a user turn, from which the lines can be modelled
 * apart from those before them; -1 when none does. A claude turn after which comes the output of
 * a slash command given before it does not count. codex writes each message twice, in two record
 * families: a turn counts only after a line of another item, so the lines may not begin with the
 * second copy of a message whose first lies before them.
 */
export function firstTurn(agent: string, lines: readonly string[], from = 0): number {
	const apply = applierFor(agent);
	if (!apply) return -1;
	let settled = agent !== 'codex';
	for (let i = from; i < lines.length; i++) {
		// Every record of a user's message names its role or kind so; the rest is not parsed
		// unless a codex turn waits for a line of another item.
		const maybeUser = /user/i.test(lines[i]);
		if (!maybeUser && settled) continue;
		const rec = parseRecord(lines[i]);
		if (maybeUser && startsTurn(rec, apply)) {
			if (settled && !(agent === 'claude' && leansOnHead(lines, i))) return i;
			continue;
		}
		if (!settled) settled = addsItem(rec, apply);
	}
	return -1;
}

/** Models `lines`, the first read of a conversation, from their end (see above). */
export function modelTail(agent: string, lines: readonly string[], sizes = { from: SPLIT_FROM_LINES, tail: TAIL_LINES }): Tail {
	const model = createTranscriptModel();
	const apply = applierFor(agent);
	if (!apply) return { model, cut: 0 };
	if (agent !== 'claude' || lines.length < sizes.from) {
		ingestTranscriptLines(model, agent, lines);
		return { model, cut: 0 };
	}
	// Records are parsed from the end until a user turn far enough back; none are parsed twice.
	const recs: (Obj | null)[] = new Array(lines.length);
	let cut = 0;
	for (let i = lines.length - 1; i > 0; i--) {
		recs[i] = parseRecord(lines[i]);
		if (lines.length - i >= sizes.tail && startsTurn(recs[i])) {
			cut = i;
			break;
		}
	}
	if (cut && leansOnHead(lines, cut)) cut = 0;
	for (let i = cut; i < lines.length; i++) applyRecord(model, apply, recs[i] === undefined ? parseRecord(lines[i]) : recs[i]);
	return { model, cut };
}

/** The model the lines before the tail's cut go into, numbered after the tail's items. */
export function headModel(tail: Tail): TranscriptModel {
	const m = createTranscriptModel();
	m.seq = tail.model.seq;
	return m;
}

/**
 * The whole model: `head`, which holds the lines before `tail.cut`, followed by the tail's own
 * items, the same objects (their turn numbers moved on). Neither is to be used after this.
 */
export function joinTail(head: TranscriptModel, tail: Tail): TranscriptModel {
	const m = head;
	const t = tail.model;
	// What the tail's first record, a user turn, did to the calls still open before it.
	closePendingCalls(m);
	const before = m.items.length;
	const runs = m.run;
	for (const item of t.items) {
		item.run += runs;
		m.items.push(item);
	}
	for (const [id, index] of t.pending) m.pending.set(id, index + before);
	// The tail's first turn forgot the calls made before it.
	m.steps = new Map([...t.steps].map(([id, index]) => [id, index < 0 ? index : index + before]));
	m.edits = new Map([...t.edits].map(([id, list]) => [id, list.map((i) => i + before)]));
	m.open = t.open;
	// codex messages of the tail still waiting for their copy from the other record family.
	m.echoes = t.echoes;
	m.lastTrace = t.lastTrace;
	if (t.lastCmd >= 0) m.lastCmd = t.lastCmd + before;
	m.run = t.run + runs;
	return m;
}

/** The lines before the cut read at once and joined to the tail. */
export function joinHead(agent: string, lines: readonly string[], tail: Tail): TranscriptModel {
	const head = headModel(tail);
	ingestTranscriptLines(head, agent, lines, 0, tail.cut);
	return joinTail(head, tail);
}

/** The model of a first read as the view ends up holding it, its end and then the rest. */
export function modelFirstRead(agent: string, lines: readonly string[]): TranscriptModel {
	const tail = modelTail(agent, lines);
	return tail.cut ? joinHead(agent, lines, tail) : tail.model;
}
