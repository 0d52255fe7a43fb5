// Where an agent's turn stands, read from its transcript: whether the model owes an answer (the
// last thing in the transcript is the user's message, or tool results it has not answered yet),
// a tool is still running, the agent waits on the user's answer to its question, or the turn is
// over (the agent answered, was interrupted, or nothing was said yet).
import type { SessionStatus } from '../projects/types';
import { agentMenu } from './screenParsers';
import type { Item } from './transcriptItems';

export type TurnPhase = 'model' | 'tool' | 'question' | 'done';

/** The turn of a session with a conversation: its phase and when its transcript last changed. */
export interface Turn {
	phase: TurnPhase;
	/** Page time at which the conversation last changed (a new item, a call opened or answered). */
	changedAt: number;
}

/** `openCalls`: the calls whose result is not in the transcript yet. */
export function turnPhase(items: readonly Item[], openCalls: number): TurnPhase {
	const last = items[items.length - 1];
	if (!last) return 'done';
	// A question of this turn still unanswered: the agent waits on the user.
	for (let i = items.length - 1; i >= 0 && items[i].kind !== 'user'; i--) {
		const item = items[i];
		if (item.kind === 'ask' && !item.done) return 'question';
	}
	switch (last.kind) {
		case 'user':
			return 'model';
		case 'run':
		case 'trace':
		case 'change':
		case 'ask':
			return openCalls > 0 ? 'tool' : 'model';
		default:
			// The agent's reply, a note (interrupted, compacted) or a slash command of the user's.
			return 'done';
	}
}

/** Whether the turn is work under way: the model answering or a tool running. */
export function working(phase: TurnPhase): boolean {
	return phase === 'model' || phase === 'tool';
}

/**
 * Whether the turn is in progress as the terminal shows it too: a tool running, or the model
 * owing an answer while the agent draws its work. An agent silent at its prompt owes nothing,
 * whatever its transcript ends on (a resumed one may end on a message never answered).
 */
export function underWay(phase: TurnPhase, status: SessionStatus): boolean {
	return phase === 'tool' || (phase === 'model' && status === 'working');
}

/**
 * The turn as the agent's screen shows it too: a menu it waits on there (a permission prompt, a
 * question the transcript has no record of yet) is a question open, whatever the transcript says.
 * `screen` is read only for a turn under way.
 */
export function withScreenMenu(turn: Turn | null, screen: () => readonly string[]): Turn | null {
	if (!turn || !working(turn.phase) || !agentMenu(screen())) return turn;
	return { ...turn, phase: 'question' };
}
