// Sending a built payload to the store: a small one in one `session_save` call, a large one part
// by part, each its own call, so the page runs between them instead of being held while many
// megabytes are encoded and posted at once. The store joins the parts of one upload by its name.
import { invoke } from '../ipc/invoke';

/** Flat (payload index, stored index) pairs of the parts the store keeps from its copy. */
export interface StoredRefs {
	histories: number[];
	drafts: number[];
}

export class Uploads {
	#count = 0;

	/**
	 * Sends the payload's parts and answers the checkpoint; with `kept`, the store takes the
	 * named histories and drafts from its copy `kept.base`.
	 */
	async send(parts: Iterator<string, void>, kept: (StoredRefs & { base: string }) | null): Promise<string | null> {
		const named = kept ? { base: kept.base, storedHistories: kept.histories, storedDrafts: kept.drafts } : {};
		const first = parts.next();
		let next = parts.next();
		if (next.done) return invoke<string>('session_save', { payload: first.done ? '' : first.value, ...named });
		const upload = `${Date.now().toString(36)}-${++this.#count}`;
		await invoke('session_save', { upload, index: 0, piece: first.value });
		let index = 1;
		// Each part is cut from the payload only once the one before it has gone.
		for (; !next.done; next = parts.next()) await invoke('session_save', { upload, index: index++, piece: next.value });
		return invoke<string>('session_save', { upload, parts: index, ...named });
	}
}
