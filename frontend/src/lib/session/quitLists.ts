// What the quit's questions list, decided without asking anything: the sessions a quit would cut
// short, the tabs "Save all & quit" could not save, and the bullets of a dialog's list. An agent
// session counts while its turn is under way (a tool of its runs, or its model owes an answer
// while it works) or while it waits on the user (a question, permission or approval prompt open);
// an agent whose turn is not known yet is judged by its terminal; an agent idle at its prompt
// with its turn finished does not count, though its terminal is busy. Any other session counts
// while its terminal runs something. The flow that asks them is `QuitFlow`.
import { underWay, type TurnPhase } from '../conversation/turnState';
import type { NotSaved } from '../editor/tabSaving';
import { errorText } from '../files/errorText';
import { translate } from '../i18n/i18n.svelte';
import type { SessionStatus } from '../projects/types';

export interface QuitSession {
	project: string;
	name: string;
	status: SessionStatus;
	/** Where its conversation's turn stands; null for a session without one, or not known yet. */
	turn: TurnPhase | null;
}

/** The sessions still at work, each as "project/session", in the order given. */
export function sessionsAtWork(list: readonly QuitSession[]): string[] {
	return list
		.filter((s) => s.status !== 'idle' && (s.turn === null || s.turn === 'question' || underWay(s.turn, s.status)))
		.map((s) => `${s.project}/${s.name}`);
}

/**
 * What "Save all & quit" says of the tabs it could not save: each file by its name and why, in
 * the words of the error texts; tabs without a path in one line of their own, counted.
 */
export function notSavedLines(unsaved: readonly NotSaved[]): string[] {
	const lines: string[] = [];
	let untitled = 0;
	for (const u of unsaved) {
		if (u.cause === 'untitled') untitled++;
		else if (u.cause === 'failed') lines.push(translate('notSavedFailed', { name: u.name, reason: errorText(u.error) }));
		else lines.push(translate(u.cause === 'gone' ? 'notSavedGone' : 'notSavedConflict', { name: u.name }));
	}
	if (untitled > 0) lines.push(translate('untitledDiscarded', { n: untitled }));
	return lines;
}

/** A dialog's list: each entry on a line of its own after "• ". */
export const bulleted = (entries: readonly string[]): string => entries.map((entry) => `• ${entry}`).join('\n');
