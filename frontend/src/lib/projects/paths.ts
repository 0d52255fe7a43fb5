// Which open project a path belongs to, and the `root` every file command receives.

/** The last component of a root, or the whole root when that is empty. */
export function projectName(root: string): string {
	const trimmed = root.replace(/\/+$/, '');
	const last = trimmed.slice(trimmed.lastIndexOf('/') + 1);
	return last || root;
}

/** The longest open root that is the path or a folder above it; null when none contains it. */
export function projectOf(path: string, roots: readonly string[]): string | null {
	let best: string | null = null;
	for (const root of roots) {
		if (path !== root && !path.startsWith(root.endsWith('/') ? root : root + '/')) continue;
		if (best === null || root.length > best.length) best = root;
	}
	return best;
}

/**
 * The root of the path's project, else its parent folder: "/" for a file directly under it (a
 * file is no folder to confine its own reads and writes to). A path without a folder is its own.
 */
export function rootFor(path: string, roots: readonly string[]): string {
	const own = projectOf(path, roots);
	if (own !== null) return own;
	const cut = path.lastIndexOf('/');
	if (cut > 0) return path.slice(0, cut);
	return cut === 0 ? '/' : path;
}

/** An open project's root as the user opened it, and the real path it names (through links). */
export interface RootNames {
	root: string;
	real: string;
}

/**
 * `path` named under its project's root as the user opened it, when it reached the page by the
 * root's real path (an agent's working folder, a file chooser, a drop): so that one file has one
 * name, and one tab, whichever way it was reached. A path already under an open root, or under
 * none by either name, comes back as it is.
 */
export function namedAsOpened(path: string, roots: readonly RootNames[]): string {
	const opened = roots.map((r) => r.root);
	if (projectOf(path, opened) !== null) return path;
	let best: RootNames | null = null;
	for (const names of roots) {
		if (names.real === names.root || projectOf(path, [names.real]) === null) continue;
		if (best === null || names.real.length > best.real.length) best = names;
	}
	if (best === null) return path;
	const rest = path.slice(best.real.replace(/\/+$/, '').length);
	return best.root.replace(/\/+$/, '') + rest;
}
