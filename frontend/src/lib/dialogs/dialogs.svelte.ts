// The page's one question dialog and one name prompt, as state that the page's AlertDialog and
// PromptDialog instances show.
import type { DialogAction } from './types';

export class Question {
	#open = $state(false);
	#title = $state('');
	#body = $state('');
	#actions = $state<DialogAction[]>([]);
	#pending: ((id: string) => void) | null = null;

	get open(): boolean {
		return this.#open;
	}
	get title(): string {
		return this.#title;
	}
	get body(): string {
		return this.#body;
	}
	get actions(): readonly DialogAction[] {
		return this.#actions;
	}

	/**
	 * Asks and resolves with the picked action's id ("cancel" on Escape). A question still open
	 * when a new one is asked is answered "cancel" first, so no caller waits for ever.
	 */
	ask(title: string, body: string, actions: DialogAction[]): Promise<string> {
		this.#answer('cancel');
		this.#title = title;
		this.#body = body;
		this.#actions = actions;
		this.#open = true;
		return new Promise((resolve) => (this.#pending = resolve));
	}

	pick(id: string): void {
		this.#open = false;
		this.#answer(id);
	}

	#answer(id: string): void {
		const pending = this.#pending;
		this.#pending = null;
		pending?.(id);
	}
}

export class Prompt {
	#open = $state(false);
	#title = $state('');
	#value = $state('');
	#onConfirm: ((text: string) => void) | null = null;

	get open(): boolean {
		return this.#open;
	}
	get title(): string {
		return this.#title;
	}
	/** The text the prompt opens with. */
	get value(): string {
		return this.#value;
	}

	/** Opens the prompt; `onConfirm` is called once with the trimmed, non-empty text. */
	ask(title: string, value: string, onConfirm: (text: string) => void): void {
		this.#title = title;
		this.#value = value;
		this.#onConfirm = onConfirm;
		this.#open = true;
	}

	confirm(text: string): void {
		const callback = this.#onConfirm;
		this.#open = false;
		this.#onConfirm = null;
		callback?.(text);
	}

	cancel(): void {
		this.#open = false;
		this.#onConfirm = null;
	}
}

export const question = new Question();
export const prompt = new Prompt();

export function askDialog(title: string, body: string, actions: DialogAction[]): Promise<string> {
	return question.ask(title, body, actions);
}

export function openPrompt(title: string, value: string, onConfirm: (text: string) => void): void {
	prompt.ask(title, value, onConfirm);
}
