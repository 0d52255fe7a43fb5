// The scope label beside a tab's name, telling apart open tabs of one file name: the project's
// name where that differs, else the shortest end of their folders that does.

export interface ScopedTab {
	id: string;
	path: string | null;
	name: string;
}

export interface ScopeProject {
	root: string;
	name: string;
}

/** Where a tab's file lies: its project (the first whose root holds it), and its folder's parts. */
interface Place {
	project: ScopeProject | null;
	/** The folder's parts below the project's root, or from the file system's root without one. */
	folder: string[];
	/** The folder's parts from the file system's root. */
	absolute: string[];
}

function placeOf(path: string, projects: readonly ScopeProject[]): Place {
	const project = projects.find((p) => path.startsWith(p.root + '/')) ?? null;
	const parts = (from: string) => from.split('/').slice(0, -1).filter(Boolean);
	const absolute = parts(path);
	return { project, folder: project ? parts(path.slice(project.root.length)) : absolute, absolute };
}

const tail = (parts: string[], n: number) => parts.slice(-n).join('/');

/**
 * The shortest end of `parts` that none of `others` ends with; a folder that is the end of a
 * deeper one is named whole ("lib" beside "test/lib"). Null when one of `others` is the same
 * folder. An empty answer is the top folder itself.
 */
function distinguishing(parts: string[], others: string[][]): string | null {
	for (let n = 1; n <= parts.length; n++) {
		const end = tail(parts, n);
		if (others.every((o) => tail(o, n) !== end)) return end;
	}
	const whole = parts.join('/');
	return others.every((o) => o.join('/') !== whole) ? whole : null;
}

/** The label of the file at `path` among `others` of its name. */
function scopeOf(path: string, place: Place, others: Place[]): string {
	const project = place.project;
	const peers = others.filter((o) => o.project?.name === project?.name);
	if (project && peers.length === 0) return project.name;
	const below = distinguishing(
		place.folder,
		peers.map((o) => o.folder)
	);
	if (below) return below;
	if (below === '' && project) return project.name;
	const full = distinguishing(
		place.absolute,
		peers.map((o) => o.absolute)
	);
	if (full === '') return '/';
	// Tabs of one name in one folder (notes are named after their titles) by their files' names.
	return full ?? path.slice(path.lastIndexOf('/') + 1);
}

/**
 * Each tab's scope label. A tab whose name occurs once, or that has no path, has none. Among
 * the tabs of one name, one whose project no other of them shares is labelled with the
 * project's name; those of one project (or of none) are told apart by the shortest end of
 * their folders below its root ("middleware" and "acceptance" for "lib/middleware/auth.js"
 * and "test/acceptance/auth.js"), a file at the project's top by the project's name, tabs of
 * two projects of one name in the same folder by their folders' full paths, and tabs of one
 * folder (notes named after a title) by their files' names.
 */
export function tabScopes(tabs: readonly ScopedTab[], projects: readonly ScopeProject[]): Map<string, string> {
	const byName = new Map<string, { tab: ScopedTab; place: Place }[]>();
	const counts = new Map<string, number>();
	for (const tab of tabs) {
		counts.set(tab.name, (counts.get(tab.name) ?? 0) + 1);
		if (tab.path === null) continue;
		const same = byName.get(tab.name) ?? [];
		same.push({ tab, place: placeOf(tab.path, projects) });
		byName.set(tab.name, same);
	}
	const scopes = new Map<string, string>();
	for (const [name, same] of byName) {
		if (counts.get(name) === 1) continue;
		for (const { tab, place } of same) {
			scopes.set(
				tab.id,
				scopeOf(
					tab.path!,
					place,
					same.filter((o) => o.tab !== tab).map((o) => o.place)
				)
			);
		}
	}
	return scopes;
}
