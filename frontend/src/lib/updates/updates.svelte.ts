// The update notice of the top bar and the state of the what's-new dialog: the installed version
// is compared with the running one at mount and every 120 s.
import { invoke } from '../ipc/invoke';
import { version as runningVersion } from '../../../package.json';

export { runningVersion };

/** Compares up to three dot-separated numbers in turn; a missing or odd part counts as 0. */
export function compareVersions(a: string, b: string): number {
	const parts = (v: string) => v.split('.').slice(0, 3).map((p) => Number.parseInt(p, 10) || 0);
	const [x, y] = [parts(a), parts(b)];
	for (let i = 0; i < 3; i++) {
		const d = (x[i] ?? 0) - (y[i] ?? 0);
		if (d !== 0) return Math.sign(d);
	}
	return 0;
}

export interface ReleaseSection {
	version: string;
	[field: string]: unknown;
}

export class Updates {
	/** The installed version when it is newer than the running one. */
	updateVersion = $state<string | null>(null);
	whatsNew = $state<{
		open: boolean;
		mode: 'update' | 'history';
		version: string;
		sections: ReleaseSection[];
		busy: boolean;
	}>({ open: false, mode: 'history', version: runningVersion, sections: [], busy: false });

	#relaunch: () => Promise<boolean>;

	/** `relaunch` saves the session and restarts; it answers whether the restart was taken. */
	constructor(relaunch: () => Promise<boolean>) {
		this.#relaunch = relaunch;
	}

	async checkForUpdate(): Promise<void> {
		try {
			const installed = await invoke<string>('installed_version');
			this.updateVersion = installed && compareVersions(installed, runningVersion) > 0 ? installed : null;
		} catch {
			this.updateVersion = null;
		}
	}

	async showReleaseHistory(): Promise<void> {
		if (this.updateVersion) return this.showUpdateNotes();
		const sections = await invoke<ReleaseSection[]>('release_notes_history').catch(() => null);
		this.whatsNew = { open: true, mode: 'history', version: runningVersion, sections: sections ?? [], busy: false };
	}

	async showUpdateNotes(): Promise<void> {
		const version = this.updateVersion;
		if (!version) return;
		const sections = await invoke<ReleaseSection[]>('release_notes', { version, since: runningVersion }).catch(() => null);
		this.whatsNew = { open: true, mode: 'update', version, sections: sections ?? [], busy: false };
	}

	closeWhatsNew(): void {
		this.whatsNew = { ...this.whatsNew, open: false };
	}

	/** The restart of the update dialog: the session is saved, then the application restarts. */
	async relaunchNow(): Promise<void> {
		this.whatsNew = { ...this.whatsNew, busy: true };
		const done = await this.#relaunch();
		if (!done) this.whatsNew = { ...this.whatsNew, busy: false };
	}
}
