// The quit flow of "kivo://quit-requested": busy terminals and unsaved tabs are asked about, then
// the session is saved and the back end told to quit (or restart) with its checkpoint. A quit
// that cannot save asks before it drops the session; a failed save or quit keeps the app running.
import { askDialog } from '../dialogs/dialogs.svelte';
import type { Tabs } from '../editor/tabs.svelte';
import { translate } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import { showAttentionToast } from '../toast/toasts.svelte';
import { bulleted, notSavedLines } from './quitLists';

export interface QuitFlowDeps {
	tabs: Pick<Tabs, 'dirtyCount' | 'saving'>;
	/** Writes pending note edits and trashes blank notes: first thing in a quit. */
	flushNotes: () => Promise<void>;
	/** The terminals running something, each as "project/session". */
	busy: () => string[];
	/** Whether the back end has a session store. */
	available: () => boolean;
	/** Whether saves may run (off after a blocked restore). */
	savingEnabled: () => boolean;
	/** Settles once a restore has added everything. */
	restored: () => Promise<void>;
	cancelScheduledSave: () => void;
	saveSession: (force: boolean) => Promise<string | null>;
	/** The names of the dirty tabs whose edits the last save could not keep: a quit loses them. */
	unkept: () => string[];
}

export class QuitFlow {
	#quitting = $state(false);
	/** The unsaved-changes dialog of a quit. */
	#unsavedQuitOpen = $state(false);
	/** A quit by signal is under way. */
	#unasked = false;
	readonly #deps: QuitFlowDeps;

	constructor(deps: QuitFlowDeps) {
		this.#deps = deps;
	}

	/** A quit is under way: automatic saves stop, a forced save still runs. */
	get quitting(): boolean {
		return this.#quitting;
	}

	/** The unsaved-changes dialog of a quit is open. */
	get unsavedQuitOpen(): boolean {
		return this.#unsavedQuitOpen;
	}

	/** The page quits from now on: the scheduled save is dropped and no other is scheduled. */
	begin(): void {
		this.#quitting = true;
		this.#deps.cancelScheduledSave();
	}

	/**
	 * The quit flow of "kivo://quit-requested": busy terminals, unsaved tabs, then save and quit.
	 * A request that names a signal (a logout, a kill of the app's process group) may have nobody
	 * to answer: it asks nothing, and the session keeps the unsaved edits as drafts.
	 */
	async requestQuit(request: unknown = null): Promise<void> {
		const deps = this.#deps;
		if (typeof request === 'object' && request !== null && 'signal' in request) {
			if (this.#unasked) return;
			this.#unasked = true;
			this.#unsavedQuitOpen = false;
			await deps.flushNotes();
			if (!(await this.finishQuit('confirm_quit', false))) this.#unasked = false;
			return;
		}
		if (this.#quitting) return;
		await deps.flushNotes();
		const busy = deps.busy();
		if (busy.length > 0) {
			const answer = await askDialog(translate('busyQuitTitle'), translate('busyQuitBody', { list: bulleted(busy) }), [
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' },
				{ id: 'quit', label: translate('quitAnyway'), tone: 'danger' }
			]);
			if (answer !== 'quit') return;
		}
		if (deps.tabs.dirtyCount > 0) {
			this.#unsavedQuitOpen = true;
			return;
		}
		await this.finishQuit();
	}

	/** The answer of the unsaved-changes dialog: "save", "discard" or "cancel". */
	async onUnsavedQuitPick(id: string): Promise<void> {
		this.#unsavedQuitOpen = false;
		if (id === 'cancel') return;
		if (id === 'save') {
			const unsaved = await this.#deps.tabs.saving.saveDirty();
			if (unsaved.length > 0) {
				// Each file and why: a list, which a toast's one line would cut short.
				await askDialog(translate('notSavedTitle'), translate('notSavedBody', { list: bulleted(notSavedLines(unsaved)) }), [
					{ id: 'ok', label: translate('confirm'), tone: 'primary' }
				]);
				return;
			}
		}
		await this.finishQuit();
	}

	/**
	 * Saves and quits (or restarts); answers whether the back end took it. Without session saving (a blocked restore) the stored files stay as they
	 * are: the user is asked once whether to quit without saving this session (not with `ask`
	 * false, which quits so at once). A back end without
	 * a session store has nothing to keep, so it quits at once.
	 */
	async finishQuit(command: 'confirm_quit' | 'relaunch' = 'confirm_quit', ask = true): Promise<boolean> {
		this.begin();
		// Until the restore has added every project, saving is off for it, not for a failure.
		await this.#deps.restored();
		let args: Record<string, unknown>;
		if (!this.#deps.available()) {
			args = { discardSession: true };
		} else if (!this.#deps.savingEnabled() && !ask) {
			args = { discardSession: true };
		} else if (!this.#deps.savingEnabled()) {
			const answer = await askDialog(translate('quitDiscardTitle'), translate('quitDiscardBody'), [
				{ id: 'cancel', label: translate('cancel'), tone: 'quiet' },
				{ id: 'quit', label: translate('quitAnyway'), tone: 'danger' }
			]);
			if (answer !== 'quit') {
				this.#quitting = false;
				return false;
			}
			args = { discardSession: true };
		} else {
			const checkpoint = await this.#deps.saveSession(true);
			if (checkpoint === null && this.#deps.available()) {
				this.#quitting = false;
				return false;
			}
			// Edits the stored session could not keep are lost by a quit, unlike the other drafts.
			const lost = checkpoint === null || !ask ? [] : this.#deps.unkept();
			if (lost.length > 0) {
				const answer = await askDialog(translate('draftsLostTitle'), translate('draftsLostBody', { list: bulleted(lost) }), [
					{ id: 'cancel', label: translate('cancel'), tone: 'quiet' },
					{ id: 'quit', label: translate('quitAnyway'), tone: 'danger' }
				]);
				if (answer !== 'quit') {
					this.#quitting = false;
					return false;
				}
			}
			args = checkpoint === null ? { discardSession: true } : { checkpoint };
		}
		try {
			await invoke(command, args);
			return true;
		} catch (error) {
			showAttentionToast(translate('sessionSaveFailed', { reason: String(error) }));
			this.#quitting = false;
			return false;
		}
	}
}
