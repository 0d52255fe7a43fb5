// Which sessions the quit question names: those a quit would cut short. An agent session counts
// while its turn is under way (its model owes an answer or a tool of its runs); an agent idle at
// its prompt, done or waiting on the user's answer, does not, though its terminal is busy. Any
// other session counts while its terminal runs something.
import { working, type TurnPhase } from '../conversation/turnState';
import type { SessionStatus } from '../projects/types';

export interface QuitSession {
	project: string;
	name: string;
	status: SessionStatus;
	/** Where its conversation's turn stands; null for a session without a conversation. */
	turn: TurnPhase | null;
}

/** The sessions still at work, each as "project/session", in the order given. */
export function sessionsAtWork(list: readonly QuitSession[]): string[] {
	return list.filter((s) => s.status !== 'idle' && (s.turn === null || working(s.turn))).map((s) => `${s.project}/${s.name}`);
}
