// Opening a file into a new tab: media as a preview of its bytes, text in the editor. A long
// text file shows its first part at once and takes its whole text once that has been read, so
// its first lines are painted before the whole file has crossed the bridge.
import { openErrorReason } from '../files/openError';
import { translate } from '../i18n/i18n.svelte';
import { errorString, invoke } from '../ipc/invoke';
import { painted } from '../layout/afterPaint';
import { showAttentionToast } from '../toast/toasts.svelte';
import { diskText, fingerprintOf, type DiskText, type DiskTexts } from './diskTexts';
import { fileName, type PreviewKind } from './fileKinds';
import type { FileWriter } from './fileSave';
import { openStep } from './openSteps';
import { makePreviewUrl, type PreviewBytes } from './previewUrls';
import type { TabDocuments } from './tabDocuments';
import type { TabList } from './tabList.svelte';
import type { TabNotes } from './tabsDeps';

/**
 * A text file longer than this shows its first part while the rest is read: a few hundred
 * lines, more than a window shows, and with its answer under the bridge's 16 KiB it comes back
 * in the reply itself, the quickest way there is.
 */
export const HEAD_BYTES = 15 * 1024;
/** How long the whole read waits for the head's frame at most: a hidden window draws none. */
const HEAD_PAINT_LONGEST_MS = 150;

/** `read_file`'s answer when asked for a head (with its fingerprint when it is the whole file). */
interface TextHead {
	text: string;
	size: number;
	whole: boolean;
	fingerprint?: unknown;
}

/** A file's whole text with its fingerprint, as an open reads it. */
async function readWhole(path: string, root: string): Promise<DiskText> {
	return diskText(await invoke<unknown>('read_file', { path, root, fingerprint: true }));
}

export function openFailed(path: string, error: unknown): void {
	showAttentionToast(translate('openFailed', { name: fileName(path), reason: openErrorReason(errorString(error)) }));
}

export interface TabOpeningDeps {
	tabs: TabList;
	docs: TabDocuments;
	onDisk: DiskTexts;
	writer: FileWriter;
	notes: TabNotes | null;
	activateTab: (id: string) => void;
	/** Removes a tab without asking (a long file whose whole did not read). */
	drop: (id: string) => void;
}

/** Reads a file and makes its tab; `Tabs.openFile` decides whether to. */
export class TabOpening {
	#deps: TabOpeningDeps;

	constructor(deps: TabOpeningDeps) {
		this.#deps = deps;
	}

	async preview(path: string, kind: PreviewKind): Promise<void> {
		const { tabs, writer } = this.#deps;
		let bytes: PreviewBytes | null;
		try {
			bytes = await invoke<PreviewBytes>('read_preview', { path, root: writer.rootFor(path) });
		} catch (error) {
			return openFailed(path, error);
		}
		if (!tabs.byId(path) && bytes) {
			const preview = { kind, url: makePreviewUrl(bytes) };
			tabs.add({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview });
		}
		this.#deps.activateTab(path);
	}

	/**
	 * A text file in a new tab. A long one shows its first part at once, unable to be edited
	 * or saved, and takes its whole text when that has been read; a failure of that read closes
	 * the tab again with the error, so no part of a file is ever left to edit. `shown` is called
	 * once the tab shows its first part, before the whole is read.
	 */
	async text(path: string, shown: () => void): Promise<void> {
		const { tabs, docs, onDisk, writer, notes } = this.#deps;
		const root = writer.rootFor(path);
		// A note is prose the notes name, sync and sweep by its text: always read whole.
		const note = notes?.isNotePath(path) ?? false;
		let head: TextHead | null;
		try {
			head = note ? null : await invoke<TextHead>('read_file', { path, root, head: HEAD_BYTES, fingerprint: true });
		} catch (error) {
			return openFailed(path, error);
		}
		openStep('head');
		if (head !== null && !head.whole) return this.#long(path, root, head, shown);
		let read: DiskText;
		try {
			read = head !== null ? { text: head.text, base: fingerprintOf(head) } : await readWhole(path, root);
		} catch (error) {
			return openFailed(path, error);
		}
		openStep('read');
		if (!tabs.byId(path)) {
			tabs.add({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
			docs.openDoc(path, read.text, path, note);
			onDisk.set(path, read.text, read.base);
		}
		// A note shows its title from the start; one opened meanwhile is named from the editor's text.
		const noteTab = note ? tabs.byId(path) : undefined;
		const noteText = noteTab ? docs.textOf(noteTab.id) : null;
		if (noteTab && noteText !== null) notes?.noteTabName(noteTab, noteText);
		this.#deps.activateTab(path);
	}

	async #long(path: string, root: string, head: TextHead, shown: () => void): Promise<void> {
		const { tabs, docs, onDisk } = this.#deps;
		if (tabs.byId(path)) return this.#deps.activateTab(path);
		tabs.add({ id: path, path, name: fileName(path), dirty: false, conflict: false, preview: null });
		const mark = docs.openHead(path, head.text, path, false, head.size);
		this.#deps.activateTab(path);
		shown();
		// The whole read keeps both processes busy for a while: the first lines are painted before.
		await painted(HEAD_PAINT_LONGEST_MS);
		let read: DiskText;
		try {
			read = await readWhole(path, root);
		} catch (error) {
			// Unless the tab closed or took the file from disk meanwhile.
			if (!docs.isHead(path, mark)) return;
			this.#deps.drop(path);
			return openFailed(path, error);
		}
		openStep('read');
		if (docs.completeDoc(path, mark, read.text)) onDisk.set(path, read.text, read.base);
	}
}
