// What the tabs are given by the page; `Tabs` hands each of its parts (opening, closing, saving,
// restoring) the few of these it needs.
import type { LazyModule } from '../lazy/lazyModule.svelte';
import type { PrefStore } from '../prefs/prefs';
import type { TabRecord } from '../projects/types';
import type { DocumentsModule } from './documentsChunk';
import type { FileWriter } from './fileSave';

export interface TabsDeps {
	/** Opens the editor over a collapsed terminal (a new tab shows at once). */
	expandEditor: () => void;
	writer: FileWriter;
	store?: PrefStore | null;
	/** True while start-up re-creates the page: nothing is expanded or marked seen then. */
	isRestoring?: () => boolean;
	/** Where the save dialog of an untitled tab starts. */
	activeRoot?: () => string | null;
	/** The notes of the projects' context lists; tabs of notes save and name themselves. */
	notes?: TabNotes;
	/** The session's stored draft of the tab stored under `from` is now that of `to` (the tab moved). */
	draftMoved?: (from: string, to: string) => void;
	/** The editor's chunk; the page's own unless a test holds it back. */
	editorModule?: LazyModule<DocumentsModule>;
}

/** What the tabs ask of the notes. */
export interface TabNotes {
	isNotePath(path: string): boolean;
	/** The user edited a tab's text. */
	changed(tab: TabRecord): void;
	/** A note's tab takes the name of its title in `text` ("Untitled" without one). */
	noteTabName(tab: TabRecord, text: string): void;
	/** The tab lost the active place (a blank note goes to the Trash). */
	left(tab: TabRecord): void;
	/**
	 * A note's tab is about to close: its text is saved and the file named after its title, or
	 * a blank note goes to the Trash (the tab is then clean). A save that fails leaves it dirty.
	 */
	closing(tab: TabRecord): Promise<void>;
}
