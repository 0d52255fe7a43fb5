// A command of the agent's run from the composer, and what its screen shows after it: a numbered
// menu, answered with the keys a terminal user would press, or a panel (a table of labels and
// values, or its plain lines). Only the lines the command brought to the screen are read. Once a
// menu is answered only a further menu keeps the dialog; without one it ends by itself. A command
// that asks nothing ends it too once it is done (the agent back at its prompt), so the composer's
// keys are its own again: /clear leaves no panel behind that would take the next Enter.
import { untrack } from 'svelte';
import type { KeyQueue } from './keyQueue';
import {
	choiceKeys,
	cleanDialogLines,
	commandDone,
	newScreenLines,
	parseChoiceDialog,
	parseKeyValueDialog,
	type ChoiceDialog,
	type ChoiceOption,
	type KeyValueRow
} from './screenParsers';

const ESC = '\x1b';
const ANSWERED_DIALOG_MS = 1500;
/** How long a command has to reach the agent (typed 80 ms after it is chosen, Enter 250 ms later) before its end is looked for. */
const DONE_AFTER_MS = 1000;
/** How long after the moves to a menu's option its Enter follows. */
const ENTER_AFTER_MS = 180;

export interface DialogDeps {
	/** The agent's screen now. */
	screen(): readonly string[];
	/** Types keys into the agent's terminal in turn with the composer's other writes. */
	type(data: string): void;
	/** The composer's queue of writes. */
	keys: KeyQueue;
	/** Writes keys into the agent's terminal at once. */
	respond(data: string): boolean;
}

type Open = { cmd: string; at: number; start: string[]; answered: boolean };

export class AgentDialog {
	readonly #deps: DialogDeps;
	#open = $state<Open | null>(null);
	readonly #lines = $derived.by(() => (this.#open ? newScreenLines(this.#open.start, this.#deps.screen()) : []));
	/** The numbered menu the command shows, if any. */
	readonly choice: ChoiceDialog | null = $derived.by(() => (this.#open ? parseChoiceDialog(this.#lines) : null));
	/** The lines of a panel the command shows instead of a menu. */
	readonly panelLines: string[] = $derived.by(() => (this.#open && !this.choice ? cleanDialogLines(this.#lines) : []));
	/** The panel's lines as a table, when they are one. */
	readonly table: KeyValueRow[] | null = $derived.by(() => (this.panelLines.length ? parseKeyValueDialog(this.panelLines) : null));

	/** Made while a component starts: it watches the screen for the dialog's end. */
	constructor(deps: DialogDeps) {
		this.#deps = deps;
		$effect(() => {
			const screen = deps.screen();
			const d = this.#open;
			if (!d) return;
			const since = Date.now() - d.at;
			const over = d.answered ? !this.choice && since > ANSWERED_DIALOG_MS : since >= DONE_AFTER_MS && commandDone(screen, d.cmd, d.start);
			if (over) untrack(() => (this.#open = null));
		});
	}

	/** A dialog is open, shown or not yet. */
	get open(): boolean {
		return this.#open !== null;
	}

	/** The command whose dialog is open. */
	get cmd(): string {
		return this.#open?.cmd ?? '';
	}

	/** The dialog shows a menu or a panel, which then takes the arrows, Enter and Escape. */
	get shown(): boolean {
		return this.#open !== null && (this.choice !== null || this.panelLines.length > 0);
	}

	/** `cmd` was typed: what the screen shows from now on is its dialog. */
	begin(cmd: string): void {
		this.#open = { cmd, at: Date.now(), start: [...this.#deps.screen()], answered: false };
	}

	/** Forgets the dialog without a key: another session is followed. */
	drop(): void {
		this.#open = null;
	}

	/** Closes the dialog on the agent's screen too. */
	close(): void {
		this.#deps.type(ESC);
		this.#open = null;
	}

	/** Moves the menu to `option` and presses Enter. */
	answer(option: ChoiceOption): void {
		const choice = this.choice;
		if (!choice) return;
		const moves = choiceKeys(choice, option);
		if (moves) this.#deps.type(moves);
		this.#deps.keys.push(() => {
			this.#deps.respond('\r');
			// What the menu showed is answered: from here only a further menu keeps the dialog.
			if (this.#open) this.#open = { ...this.#open, at: Date.now(), start: [...this.#deps.screen()], answered: true };
		}, ENTER_AFTER_MS);
	}
}
