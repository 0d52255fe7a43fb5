// Which view each terminal session shows: its terminal or the conversation read from the agent's
// transcript. Without a choice of its own a session follows the `sessionView` preference; a
// session without a conversation (a plain shell, grok, a transcript that cannot be read) always
// shows its terminal, so no preference leaves a session with nothing to type into.
import type { Preferences } from '../prefs/preferences.svelte';
import { hasTranscript } from './transcriptModel';

export type SessionViewMode = 'terminal' | 'conversation';

export type ViewInputs = {
	agent: string | null | undefined;
	preference: SessionViewMode;
	/** False once the session's transcript was found unreadable. */
	available: boolean;
	/** The user's choice for this session; a session started from the launcher has chosen the terminal. */
	choice: SessionViewMode | undefined;
};

export function shownView({ agent, preference, available, choice }: ViewInputs): SessionViewMode {
	if (!available || !hasTranscript(agent)) return 'terminal';
	return choice ?? preference;
}

/** Paths referred to the conversation, with a number that grows at each referral. */
export type Referral = { seq: number; paths: readonly string[] };

export class Conversations {
	#choice = $state<Record<number, SessionViewMode>>({});
	#unavailable = $state<Record<number, boolean>>({});
	#prefs: Pick<Preferences, 'sessionView'>;
	#agentOf: (id: number) => string | null | undefined;
	#focusTerminal: (id: number) => void;
	#incoming = $state.raw<Referral | null>(null);

	/**
	 * `agentOf`: the agent a session runs, if any; `focusTerminal`: gives the session's terminal
	 * the keyboard once it shows again.
	 */
	constructor(
		prefs: Pick<Preferences, 'sessionView'>,
		agentOf: (id: number) => string | null | undefined,
		focusTerminal: (id: number) => void = () => {}
	) {
		this.#prefs = prefs;
		this.#agentOf = agentOf;
		this.#focusTerminal = focusTerminal;
	}

	viewMode(id: number): SessionViewMode {
		return shownView({
			agent: this.#agentOf(id),
			preference: this.#prefs.sessionView,
			available: !this.#unavailable[id],
			choice: this.#choice[id]
		});
	}

	/** The user's choice of view for one session. */
	choose(id: number, mode: SessionViewMode): void {
		this.#choice[id] = mode;
	}

	/** The person switched the session's view: the keyboard goes with it. */
	setViewMode(id: number, view: SessionViewMode): void {
		this.choose(id, view);
		if (view === 'terminal') queueMicrotask(() => this.#focusTerminal(id));
		// Typing must not reach the hidden terminal behind the conversation.
		else if (typeof document !== 'undefined') (document.activeElement as HTMLElement | null)?.blur?.();
	}

	toggleViewMode(id: number): void {
		this.setViewMode(id, this.viewMode(id) === 'conversation' ? 'terminal' : 'conversation');
	}

	/** True once the session's conversation view found no transcript to read. */
	unavailable(id: number): boolean {
		return this.#unavailable[id] === true;
	}

	/** Marks whether the session's transcript can be read. */
	setUnavailable(id: number, unavailable: boolean): void {
		this.#unavailable[id] = unavailable;
	}

	/** No transcript can be read for the session: it shows its terminal from now on. */
	markUnavailable(id: number): void {
		const showing = this.viewMode(id) === 'conversation';
		this.setUnavailable(id, true);
		if (showing) this.setViewMode(id, 'terminal');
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
