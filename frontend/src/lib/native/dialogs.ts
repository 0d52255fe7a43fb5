// The desktop's own dialogs: the message box for yes/no questions and the file and folder
// choosers. They fail like commands do, with an error string.
import { currentBridge, type FileFilter, type KivoBridge } from '../ipc/bridge';
import { NO_BRIDGE, errorString } from '../ipc/invoke';

async function withDialog<T>(use: (dialog: KivoBridge['dialog']) => Promise<T>): Promise<T> {
	const bridge = currentBridge();
	if (!bridge) throw NO_BRIDGE;
	try {
		return await use(bridge.dialog);
	} catch (error) {
		throw errorString(error);
	}
}

/** A warning box titled "Kivo" with Yes and No; true when Yes was pressed. */
export function askNative(question: string): Promise<boolean> {
	return withDialog(async (d) => (await d.message({ title: 'Kivo', message: question, kind: 'warning', buttons: 'yesNo' })) === true);
}

/** An information or error box with one OK button. */
export function tellNative(message: string, kind: 'info' | 'warning' | 'error' = 'info'): Promise<void> {
	return withDialog(async (d) => {
		await d.message({ title: 'Kivo', message, kind, buttons: 'ok' });
	});
}

export interface ChooseOptions {
	title?: string;
	defaultPath?: string;
	filters?: FileFilter[];
}

const firstPath = (answer: string | string[] | null): string | null => (Array.isArray(answer) ? (answer[0] ?? null) : answer);

const allPaths = (answer: string | string[] | null): string[] => (answer === null ? [] : Array.isArray(answer) ? answer : [answer]);

/** One folder, or null when the user cancelled. */
export function chooseFolder(options: ChooseOptions = {}): Promise<string | null> {
	return withDialog(async (d) => firstPath(await d.open({ ...options, directory: true, multiple: false })));
}

/** One file, or null when the user cancelled. */
export function chooseFile(options: ChooseOptions = {}): Promise<string | null> {
	return withDialog(async (d) => firstPath(await d.open({ ...options, directory: false, multiple: false })));
}

/** Any number of files; empty when the user cancelled. */
export function chooseFiles(options: ChooseOptions = {}): Promise<string[]> {
	return withDialog(async (d) => allPaths(await d.open({ ...options, directory: false, multiple: true })));
}

/** Where to save, or null when the user cancelled. */
export function chooseSavePath(options: ChooseOptions = {}): Promise<string | null> {
	return withDialog(async (d) => (await d.save(options)) ?? null);
}
