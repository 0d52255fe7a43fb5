// The terminals' busy poll: every 1.5 s one command asks about every mounted pane with a live
// shell, and each pane hears of its status when it changes. One call a tick for all panes
// instead of one per pane: each round trip to the back end wakes both processes, and twenty
// idle terminals polling on their own cost more than everything else in an idle window.
import { invoke } from '../ipc/invoke';
import type { SessionStatus } from '../projects/types';
import { BUSY_POLL_MS, statusOf } from './paneStatus';

export interface BusyMember {
	/** The pane's terminal, null while no shell runs in it. */
	pty(): number | null;
	lastOutputAt(): number;
	/** Told each time the pane's status changes. */
	report(status: SessionStatus): void;
}

/** Answers, for each terminal id, whether a program runs in it (null when it is gone). */
export type AskBusy = (ids: number[]) => Promise<unknown>;

const askBackEnd: AskBusy = (ids) => invoke('pty_busy', { ids });

export class BusyPoll {
	#members = new Map<BusyMember, SessionStatus>();
	#timer: ReturnType<typeof setInterval> | null = null;
	#polling = false;
	readonly #ask: AskBusy;
	readonly #every: number;

	constructor(ask: AskBusy = askBackEnd, every = BUSY_POLL_MS) {
		this.#ask = ask;
		this.#every = every;
	}

	/** Polls for the pane from now on, starting "idle"; the returned function stops it. */
	join(member: BusyMember): () => void {
		this.#members.set(member, 'idle');
		this.#timer ??= setInterval(() => void this.poll(), this.#every);
		return () => {
			this.#members.delete(member);
			if (this.#members.size === 0 && this.#timer !== null) {
				clearInterval(this.#timer);
				this.#timer = null;
			}
		};
	}

	/** One tick; a tick while the last one's answer is still out is skipped. */
	async poll(): Promise<void> {
		if (this.#polling) return;
		const members = [...this.#members.keys()];
		const ids = members.map((m) => m.pty());
		const live = ids.filter((id): id is number => id !== null);
		let answers: unknown[] | null = null;
		if (live.length > 0) {
			this.#polling = true;
			try {
				const answer = await this.#ask(live);
				answers = Array.isArray(answer) ? answer : null;
			} catch {
				// No answer this tick: each pane keeps what it showed, and the next tick asks again.
				answers = null;
			} finally {
				this.#polling = false;
			}
		}
		const now = Date.now();
		let at = 0;
		members.forEach((member, i) => {
			const previous = this.#members.get(member);
			if (ids[i] === null) {
				this.#set(member, previous, 'idle');
				return;
			}
			const answer = answers?.[at++];
			// Without an answer the pane keeps what it showed.
			const busy = typeof answer === 'boolean' ? answer : previous !== 'idle';
			this.#set(member, previous, statusOf(busy, member.lastOutputAt(), now));
		});
	}

	#set(member: BusyMember, previous: SessionStatus | undefined, next: SessionStatus): void {
		// A pane that left while the answer was out hears nothing more.
		if (previous === undefined || previous === next) return;
		this.#members.set(member, next);
		member.report(next);
	}
}

/** The page's one poll, shared by every terminal pane. */
export const busyPoll = new BusyPoll();
