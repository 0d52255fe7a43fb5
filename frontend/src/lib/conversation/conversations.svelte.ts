// Which view each terminal session shows: its terminal or the conversation read from the agent's
// transcript. Without a choice of its own a session follows the `sessionView` preference; a
// session whose transcript cannot be read always shows its terminal.
import type { Preferences } from '../prefs/preferences.svelte';

export type SessionViewMode = 'terminal' | 'conversation';

export class Conversations {
	#choice = $state<Record<number, SessionViewMode>>({});
	#unavailable = $state<Record<number, boolean>>({});
	#prefs: Pick<Preferences, 'sessionView'>;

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
}
