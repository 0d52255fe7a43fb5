// Which terminal panes may exist yet. Every pane is one emulator and one shell, so they come one
// at a time: the shown session's at once, then the active project's others, then the rest, each
// after the one before (paced by a restore, which also holds them back until the shown terminal
// is on screen). A restore of many terminals so paints the shown one first and never holds the
// page for all of them at once.
import { SvelteSet } from 'svelte/reactivity';
import type { SessionRecord } from '../projects/types';

export interface MountQueueDeps {
	/** The session on screen, whose pane mounts first. */
	shown: () => SessionRecord | null;
	/** Every session in mount order: the active project's first. */
	ordered: () => SessionRecord[];
}

export class MountQueue {
	/** Sessions whose pane may exist (drawn from: a pane mounts once its id is here). */
	readonly #mountable = new SvelteSet<number>();
	#staging: Promise<void> | null = null;
	/** When the next pane may mount in the background after `previous` did (`hold`). */
	#pace: (previous: number | null) => Promise<unknown> = () => new Promise((later) => setTimeout(later, 0));
	#lastStaged: number | null = null;
	/** While a restore holds mounts: none at all, or all but the shown session's. */
	#held: 'all' | 'background' | null = null;
	readonly #deps: MountQueueDeps;

	constructor(deps: MountQueueDeps) {
		this.#deps = deps;
	}

	/** Whether the session's pane may be mounted yet. */
	has(id: number): boolean {
		return this.#mountable.has(id);
	}

	/** A closed session's pane may not mount again. */
	delete(id: number): void {
		this.#mountable.delete(id);
	}

	/** Lets the next pane mount: the shown session's at once, the next one after the pace. */
	stage(): void {
		if (this.#held === 'all') return;
		const shown = this.#deps.shown();
		if (shown && !this.#mountable.has(shown.id)) this.#mountable.add(shown.id);
		if (this.#staging !== null || this.#held === 'background') return;
		if (!this.#next()) return;
		this.#staging = this.#pace(this.#lastStaged).then(() => {
			this.#staging = null;
			// Chosen now: the person may have moved to another project meanwhile.
			const next = this.#next();
			if (next) this.#mountable.add(next.id);
			this.#lastStaged = next?.id ?? null;
			this.stage();
		});
	}

	/**
	 * A restore's many sessions: no pane mounts until the answered `showFirst` is called, then the
	 * shown session's alone, and the others once `after` settles (the shown one holds its
	 * history), so the terminal on screen does not wait behind the others' shells and histories.
	 * `pace`, if given, tells from then on when the next pane may mount after the one before it.
	 */
	hold(pace?: (previous: number | null) => Promise<unknown>): (after: Promise<unknown>) => void {
		this.#held = 'all';
		if (pace) this.#pace = pace;
		return (after) => {
			if (this.#held !== 'all') return;
			this.#held = 'background';
			this.stage();
			const release = () => {
				this.#held = null;
				this.stage();
			};
			after.then(release, release);
		};
	}

	#next(): SessionRecord | undefined {
		return this.#deps.ordered().find((s) => !this.#mountable.has(s.id));
	}
}
