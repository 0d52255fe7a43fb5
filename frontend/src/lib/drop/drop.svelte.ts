// Where files dragged from the desktop would land while a drag passes over the window: the
// project column (as new projects), the context pane, the conversation, or a folder that would
// receive a copy. The frame shows the highlight; the shell's drag events set it.
import { NO_PLACE, type DropPlaces } from './dropPlaces';

export class Drop {
	#places = $state<DropPlaces>(NO_PLACE);
	#folder = $state<string | null>(null);

	get projects(): boolean {
		return this.#places.projects;
	}

	get context(): boolean {
		return this.#places.context;
	}

	get conversation(): boolean {
		return this.#places.conversation;
	}

	/** The folder that would receive a copy; none while one of the other places is under the pointer. */
	get folder(): string | null {
		return this.#folder;
	}

	/** The sidebar highlights while a copy would land in it or the context pane would take the files. */
	get sidebar(): boolean {
		return this.#folder !== null || this.#places.context;
	}

	over(places: DropPlaces, folder: string | null): void {
		this.#places = places;
		this.#folder = places.projects || places.context || places.conversation ? null : folder;
	}

	clear(): void {
		this.#places = NO_PLACE;
		this.#folder = null;
	}
}
