// The quick-open palette: whether it is open, the query it opened with, and the files it lists
// (the open projects' files, active project first, then the private notes). It shows what is
// known at once and the fresh lists when they have all answered.
import { ProjectFiles } from './fileLists';

export interface PaletteDeps {
	/** The open projects' roots, the active one first, the others in project order. */
	roots(): string[];
	/** The private notes of every open project (they live outside the project folders). */
	privateNotes(): string[];
	/** Lists a root's files (`list_files_recursive`). */
	listFiles(root: string, max: number): Promise<string[]>;
	now?: () => number;
}

export class Palette {
	#open = $state(false);
	#query = $state('');
	#files = $state.raw<string[]>([]);
	#opened = 0;
	#deps: PaletteDeps;
	readonly lists: ProjectFiles;

	constructor(deps: PaletteDeps) {
		this.#deps = deps;
		this.lists = new ProjectFiles(deps.listFiles, deps.now);
	}

	get open(): boolean {
		return this.#open;
	}

	get query(): string {
		return this.#query;
	}

	get files(): string[] {
		return this.#files;
	}

	/** Opens the palette with `query` ("" for files and commands, ">" for commands only). */
	show(query = ''): Promise<void> {
		this.#open = true;
		this.#query = query;
		const opened = ++this.#opened;
		const roots = this.#deps.roots();
		if (roots.length === 0) {
			this.#files = [];
			return Promise.resolve();
		}
		const known = roots.flatMap((root) => this.lists.cached(root) ?? []);
		if (known.length > 0) this.#files = [...known, ...this.#deps.privateNotes()];
		return Promise.all(roots.map((root) => this.lists.listProjectFiles(root))).then((lists) => {
			if (this.#open && opened === this.#opened) this.#files = [...lists.flat(), ...this.#deps.privateNotes()];
		});
	}

	close(): void {
		this.#open = false;
	}

	/** A change on disk under `root`: its list is read again next time. */
	rootChanged(root: string): void {
		this.lists.drop(root);
	}
}
