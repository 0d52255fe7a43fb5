// The file lists of the open projects for the palette and the composer's file picker: one list
// per project root, kept 20 s, dropped early when the root reports a change on disk.

export const FILE_LIST_MS = 20_000;
export const FILE_LIST_MAX = 20_000;

export class ProjectFiles {
	#cache = new Map<string, { at: number; files: string[] }>();
	#list: (root: string, max: number) => Promise<string[]>;
	#now: () => number;

	constructor(list: (root: string, max: number) => Promise<string[]>, now: () => number = Date.now) {
		this.#list = list;
		this.#now = now;
	}

	/** The kept list of a root whatever its age, or null. */
	cached(root: string): string[] | null {
		return this.#cache.get(root)?.files ?? null;
	}

	/** The root's files: the kept list while it is fresh, else a new listing (a failure lists none). */
	async listProjectFiles(root: string): Promise<string[]> {
		const kept = this.#cache.get(root);
		if (kept && this.#now() - kept.at < FILE_LIST_MS) return kept.files;
		let files: string[];
		try {
			files = await this.#list(root, FILE_LIST_MAX);
		} catch {
			// Quick open offers what it can: a root that cannot be listed adds no files, and is
			// listed again once its kept list ages.
			files = [];
		}
		// A failure is kept too, so a root that cannot be listed is not asked again at once.
		this.#cache.set(root, { at: this.#now(), files });
		return files;
	}

	drop(root: string): void {
		this.#cache.delete(root);
	}
}
