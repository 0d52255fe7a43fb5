// Where files dragged from the desktop would land while a drag passes over the window: the
// sidebar (into the active project) or the project column (as new projects). The frame shows
// the highlight; the drag-and-drop handling sets it.
export type DropTarget = 'sidebar' | 'projects';

export class Drop {
	#target = $state<DropTarget | null>(null);

	get sidebar(): boolean {
		return this.#target === 'sidebar';
	}

	get projects(): boolean {
		return this.#target === 'projects';
	}

	/** The place under the pointer, or null once the drag leaves or ends. */
	over(target: DropTarget | null): void {
		this.#target = target;
	}
}
