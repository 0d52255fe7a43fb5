// Renaming a session in place on its chip: which session's name is being edited and the text
// typed so far. The name itself is the session's; a committed edit hands it to `rename`.
import type { SessionRecord } from '../projects/types';

export class ChipRename {
	#editing = $state<number | null>(null);
	#text = $state('');
	readonly #rename: (id: number, name: string) => void;

	constructor(rename: (id: number, name: string) => void) {
		this.#rename = rename;
	}

	/** The session whose name is being edited, if any. */
	get editing(): number | null {
		return this.#editing;
	}

	/** The text of the name being edited. */
	get text(): string {
		return this.#text;
	}

	start(session: SessionRecord): void {
		this.#editing = session.id;
		this.#text = session.name;
	}

	/** The person typed into the name being edited. */
	edit(text: string): void {
		this.#text = text;
	}

	/** A blank name keeps the old one; the editing ends either way. */
	commit(): void {
		if (this.#editing === null) return;
		const name = this.#text.trim();
		if (name) this.#rename(this.#editing, name);
		this.#editing = null;
	}

	cancel(): void {
		this.#text = '';
		this.#editing = null;
	}
}
