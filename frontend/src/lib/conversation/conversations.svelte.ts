// Which view each terminal session shows: its terminal or the conversation read from the agent's
// transcript. Without a choice of its own a session follows the `sessionView` preference; a
// session whose transcript cannot be read always shows its terminal.
import type { Preferences } from '../prefs/preferences.svelte';

export type SessionViewMode = 'terminal' | 'conversation';

/** Paths referred to the conversation, with a number that grows at each referral. */
export type Referral = { seq: number; paths: readonly string[] };

export class Conversations {
	#choice = $state<Record<number, SessionViewMode>>({});
	#unavailable = $state<Record<number, boolean>>({});
	#prefs: Pick<Preferences, 'sessionView'>;
	#incoming = $state.raw<Referral | null>(null);

	constructor(prefs: Pick<Preferences, 'sessionView'>) {
		this.#prefs = prefs;
	}

	viewMode(id: number): SessionViewMode {
		if (this.#unavailable[id]) return 'terminal';
		return this.#choice[id] ?? this.#prefs.sessionView;
	}

	/** The user's choice of view for one session. */
	choose(id: number, mode: SessionViewMode): void {
		this.#choice[id] = mode;
	}

	/** True once the session's conversation view found no transcript to read. */
	unavailable(id: number): boolean {
		return this.#unavailable[id] === true;
	}

	/** Marks whether the session's transcript can be read. */
	setUnavailable(id: number, unavailable: boolean): void {
		this.#unavailable[id] = unavailable;
	}

	/** The last referral; the conversation view mentions each new one in its composer. */
	get incoming(): Referral | null {
		return this.#incoming;
	}

	/** Refers files to the conversation shown (from the context pane or dropped on it). */
	refer(paths: readonly string[]): void {
		if (paths.length === 0) return;
		this.#incoming = { seq: (this.#incoming?.seq ?? 0) + 1, paths: [...paths] };
	}
}
