// The update notice of the top bar and the state of the what's-new dialog: the installed version
// is compared with the running one at mount and every 120 s.
import { invoke } from '../ipc/invoke';
import { version as runningVersion } from '../../../package.json';
import { isNewerVersion } from './notes';

export { runningVersion };

export interface ReleaseSection {
	version: string;
	body?: string;
}

/** What the what's-new dialog shows: the notes of an update, or the release history. */
export interface WhatsNew {
	open: boolean;
	mode: 'update' | 'history';
	version: string;
	sections: ReleaseSection[];
	busy: boolean;
	/** The notes are on their way: until they come the dialog says nothing of there being none. */
	loading: boolean;
}

export class Updates {
	#updateVersion = $state<string | null>(null);
	#whatsNew = $state<WhatsNew>({ open: false, mode: 'history', version: runningVersion, sections: [], busy: false, loading: false });
	/** Counts the dialog's openings: only the notes asked for by the latest are shown. */
	#opening = 0;
	#relaunch: () => Promise<boolean>;

	/** The installed version when it is newer than the running one. */
	get updateVersion(): string | null {
		return this.#updateVersion;
	}

	get whatsNew(): Readonly<WhatsNew> {
		return this.#whatsNew;
	}

	/** `relaunch` saves the session and restarts; it answers whether the restart was taken. */
	constructor(relaunch: () => Promise<boolean>) {
		this.#relaunch = relaunch;
	}

	async checkForUpdate(): Promise<void> {
		try {
			const installed = await invoke<string>('installed_version');
			this.#updateVersion = installed && isNewerVersion(installed, runningVersion) ? installed : null;
		} catch {
			// An installed version that cannot be read is no newer one: no notice, and the next
			// check asks again.
			this.#updateVersion = null;
		}
	}

	async showReleaseHistory(): Promise<void> {
		if (this.#updateVersion) return this.showUpdateNotes();
		const opening = ++this.#opening;
		this.#whatsNew = { open: true, mode: 'history', version: runningVersion, sections: [], busy: false, loading: true };
		this.#notesCame(opening, await invoke<ReleaseSection[]>('release_notes_history').catch(() => null));
	}

	async showUpdateNotes(): Promise<void> {
		const version = this.#updateVersion;
		if (!version) return;
		const opening = ++this.#opening;
		this.#whatsNew = { open: true, mode: 'update', version, sections: [], busy: this.#whatsNew.busy, loading: true };
		this.#notesCame(opening, await invoke<ReleaseSection[]>('release_notes', { version, since: runningVersion }).catch(() => null));
	}

	/**
	 * The notes of an opening came (null when they could not be had: the dialog still opens and
	 * shows none, since the person can do nothing about a failed read).
	 */
	#notesCame(opening: number, sections: ReleaseSection[] | null): void {
		if (opening !== this.#opening || !this.#whatsNew.open) return;
		this.#whatsNew = { ...this.#whatsNew, sections: sections ?? [], loading: false };
	}

	closeWhatsNew(): void {
		this.#whatsNew = { ...this.#whatsNew, open: false };
	}

	/** The restart of the update dialog: the session is saved, then the application restarts. */
	async relaunchNow(): Promise<void> {
		this.#whatsNew = { ...this.#whatsNew, busy: true };
		const done = await this.#relaunch();
		if (!done) this.#whatsNew = { ...this.#whatsNew, busy: false };
	}
}
