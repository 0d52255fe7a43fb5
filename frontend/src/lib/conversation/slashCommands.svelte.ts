// The agent's slash commands as the composer knows them: a stored list, extended once a session by
// opening the agent's own command menu in its terminal and reading it off the screen while paging
// it down. Its keys and a chosen command go through the composer's one queue of writes, so a
// command is typed only after the menu is closed and the "/" that opened it is erased.
import { parseSlashList } from './composerText';
import type { KeyQueue } from './keyQueue';
import { parseSlashMenu, type SlashEntry } from './screenParsers';

const DOWN = '\x1b[B';
const ESC = '\x1b';
const BACKSPACE = '\x7f';
/** Between the Escape that closes the menu and the backspace: together they read as Alt+Backspace. */
const ERASE_AFTER_MS = 120;
const SEND_AFTER_MS = 80;
const FRUITLESS_DELIVERIES = 4;

export interface SlashTerminal {
	/** Writes keys unchanged; false when the session has no terminal. */
	respond(keys: string): boolean;
	/** Types a message of its own and confirms it. */
	send(text: string): boolean;
	/** Keeps the list a finished reading learnt. */
	store(list: SlashEntry[]): void;
}

export class SlashCommands {
	#list = $state<SlashEntry[] | null>(null);
	#reading = $state(false);
	#readOnce = false;
	#fruitless = 0;
	#term: SlashTerminal;
	#keys: KeyQueue;

	constructor(term: SlashTerminal, keys: KeyQueue) {
		this.#term = term;
		this.#keys = keys;
	}

	get list(): SlashEntry[] | null {
		return this.#list;
	}

	/** True while the agent's menu is open to be read. */
	get reading(): boolean {
		return this.#reading;
	}

	/**
	 * Starts over for a newly followed agent session: a reading still open closes the agent's menu,
	 * the list is the agent's stored one (`raw` as stored; anything unreadable counts as none), and
	 * the menu is read once more.
	 */
	restart(raw: string | null): void {
		if (this.#reading) this.#finish();
		this.#readOnce = false;
		this.#list = parseSlashList(raw);
	}

	/** Opens the agent's command menu to read it, once a session. */
	startReading(): void {
		if (this.#readOnce || this.#reading) return;
		this.#readOnce = true;
		this.#fruitless = 0;
		this.#keys.push(() => {
			if (this.#term.respond('/')) this.#reading = true;
		});
	}

	/** One screen delivery while reading: learn the entries shown, then page on or close the menu. */
	screen(lines: readonly string[]): void {
		if (!this.#reading) return;
		const found = parseSlashMenu(lines, this.#list ?? []);
		if (found.length) {
			this.#list = [...(this.#list ?? []), ...found];
			this.#fruitless = 0;
		} else this.#fruitless += 1;
		if (this.#fruitless >= FRUITLESS_DELIVERIES) this.#finish();
		else this.#keys.push(() => this.#term.respond(DOWN.repeat(3)));
	}

	/** Types a chosen command as a message of its own, ending a reading still open first. */
	run(cmd: string): void {
		if (this.#reading) this.#finish();
		this.#keys.push(() => this.#term.send(cmd), SEND_AFTER_MS);
	}

	#finish(): void {
		this.#reading = false;
		// Escape closes the menu but leaves its "/" in the agent's input, where it would lead the
		// next message; the backspace takes it out.
		this.#keys.push(() => this.#term.respond(ESC));
		this.#keys.push(() => this.#term.respond(BACKSPACE), ERASE_AFTER_MS);
		if (this.#list?.length) this.#term.store(this.#list);
	}
}
