// What saves cut short by a crash left beside the files of the tabs a start reopened. The back
// end is asked once per project (and removes, on the way, the temporary files of writers that
// are gone); each copy of a file's old text is then named with the file it belongs to, one
// question per file, which opens both when the user asks. A copy is never removed here: it may
// be the only whole text of its file.
import type { DialogAction } from '../dialogs/types';
import { translate } from '../i18n/i18n.svelte';
import { invoke } from '../ipc/invoke';
import { reportError } from '../log/log';

/** One copy a save in place left: its file, the copy, and whether the copy holds all the old text. */
export interface SaveLeftover {
	path: string;
	copy: string;
	whole: boolean;
}

export interface LeftoverQuestion {
	file: string;
	copies: string[];
	title: string;
	body: string;
	actions: DialogAction[];
}

function nameOf(path: string): string {
	return path.slice(path.lastIndexOf('/') + 1);
}

/** The questions for what was found: one per file, with its copies in the order they came. */
export function leftoverQuestions(found: readonly SaveLeftover[]): LeftoverQuestion[] {
	const byFile = new Map<string, SaveLeftover[]>();
	for (const left of found) {
		const copies = byFile.get(left.path) ?? [];
		if (!copies.some((c) => c.copy === left.copy)) copies.push(left);
		byFile.set(left.path, copies);
	}
	return [...byFile].map(([file, copies]) => {
		const name = nameOf(file);
		const lines = copies.map((c) => translate(c.whole ? 'leftoverWhole' : 'leftoverCutShort', { name, copy: nameOf(c.copy) }));
		lines.push(translate('leftoverKept'));
		return {
			file,
			copies: copies.map((c) => c.copy),
			title: translate('leftoverTitle'),
			body: lines.join('\n\n'),
			actions: [
				{ id: 'open', label: translate(copies.length === 1 ? 'leftoverOpenBoth' : 'leftoverOpenAll'), tone: 'primary' },
				{ id: 'later', label: translate('leftoverLater'), tone: 'quiet' }
			]
		};
	});
}

export interface LeftoverDeps {
	/** The files of the open tabs. */
	paths: readonly string[];
	rootFor(path: string): string;
	ask(title: string, body: string, actions: DialogAction[]): Promise<string>;
	openFile(path: string): Promise<void>;
}

/**
 * Asks about the tabs' files and names what was found, a question at a time. "Later" goes on to
 * the next file (all are named again at the next start); a question answered otherwise (Escape,
 * or another question that took the dialog) ends the round.
 */
export async function nameSaveLeftovers(deps: LeftoverDeps): Promise<void> {
	const byRoot = new Map<string, string[]>();
	for (const path of deps.paths) {
		const root = deps.rootFor(path);
		byRoot.set(root, [...(byRoot.get(root) ?? []), path]);
	}
	const answers = await Promise.all(
		[...byRoot].map(([root, paths]) =>
			invoke<SaveLeftover[]>('save_leftovers', { root, paths }).then(
				(found) => found ?? [],
				(error) => {
					// The tabs opened all the same; nothing more can be said of these files.
					reportError('save leftovers', error);
					return [];
				}
			)
		)
	);
	for (const question of leftoverQuestions(answers.flat())) {
		const answer = await deps.ask(question.title, question.body, question.actions);
		if (answer === 'later') continue;
		if (answer !== 'open') return;
		await deps.openFile(question.file);
		for (const copy of question.copies) await deps.openFile(copy);
	}
}
