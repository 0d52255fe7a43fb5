// Where a drag from the desktop is over the page, and what a drop there means: the project
// column opens folders as projects, the context pane adds files to the context, the conversation
// mentions them, and a folder of the tree (or the sidebar's empty space) receives a copy.

interface Closest {
	closest(selector: string): Element | null;
}

export interface DropPlaces {
	projects: boolean;
	context: boolean;
	conversation: boolean;
}

export const NO_PLACE: DropPlaces = { projects: false, context: false, conversation: false };

/**
 * A position beyond the window's inner size is taken to be in device pixels and scaled by the
 * display's pixel ratio; any other is used as it is.
 */
export function pagePosition(
	x: number,
	y: number,
	view: { innerWidth: number; innerHeight: number; devicePixelRatio?: number }
): { x: number; y: number } {
	if (x <= view.innerWidth && y <= view.innerHeight) return { x, y };
	const ratio = view.devicePixelRatio || 1;
	return { x: x / ratio, y: y / ratio };
}

export function placesAt(el: Closest | null): DropPlaces {
	if (!el) return NO_PLACE;
	return {
		projects: el.closest('.right-col') !== null,
		context: el.closest('[data-context-drop]') !== null,
		conversation: el.closest('.conv-wrap') !== null
	};
}

/** The folder a drop at `el` copies into: a tree row's folder, else the active root inside the sidebar. */
export function dropTargetDir(el: Closest | null, activeRoot: string | null): string | null {
	if (!el) return null;
	const marked = el.closest('[data-drop-dir]');
	const dir = marked?.getAttribute('data-drop-dir');
	if (dir) return dir;
	return el.closest('.sidebar') !== null ? activeRoot : null;
}

/** Extensions of the context kinds: images, tables and documents. */
const CONTEXT_EXTENSIONS = new Set(
	'png jpg jpeg gif webp bmp avif ico csv tsv xlsx xls xlsm numbers ods pdf docx doc pages rtf odt txt json'.split(' ')
);

/** Whether a dropped file is of a context kind; a name whose only dot is first or last has no extension. */
export function isContextKind(path: string): boolean {
	const name = path.slice(path.lastIndexOf('/') + 1);
	const dot = name.lastIndexOf('.');
	if (dot <= 0 || dot === name.length - 1) return false;
	return CONTEXT_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}
