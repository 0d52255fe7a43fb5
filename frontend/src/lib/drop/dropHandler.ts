// What a drop of files does, by the place it lands on.
import type { DropPlaces } from './dropPlaces';
import { isContextKind } from './dropPlaces';

export interface DropDeps {
	/** Opens (and activates) a folder as a project; answers once it is open or refused. */
	openProject(path: string): Promise<unknown>;
	activeRoot(): string | null;
	hasActiveSession(): boolean;
	/** Adds files to the active project's context; answers the paths they have there. */
	addContextFiles(paths: string[]): Promise<string[]>;
	referToConversation(paths: string[]): void;
	projectOf(path: string): string | null;
	/** `copy_into`: answers the created paths, rejects with the error string. */
	copyInto(sources: string[], dir: string, root: string): Promise<string[]>;
	copied(created: string[], dir: string): void;
	copyFailed(error: string): void;
}

export async function dropHandler(paths: string[], places: DropPlaces, dir: string | null, deps: DropDeps): Promise<void> {
	if (paths.length === 0) return;
	if (places.projects) {
		// One after the other, each activated, so the last one ends active.
		for (const path of paths) await deps.openProject(path);
		return;
	}
	const root = deps.activeRoot();
	if (places.context) {
		if (root !== null) await deps.addContextFiles(paths);
		return;
	}
	if (places.conversation) {
		if (root === null || !deps.hasActiveSession()) return;
		const context = paths.filter(isContextKind);
		const added = context.length > 0 ? await deps.addContextFiles(context) : [];
		const inside = paths.filter((p) => !isContextKind(p) && p.startsWith(root + '/'));
		const refer = [...added, ...inside];
		if (refer.length > 0) deps.referToConversation(refer);
		return;
	}
	if (dir === null) return;
	const projectRoot = deps.projectOf(dir);
	if (projectRoot === null) return;
	let created: string[];
	try {
		created = await deps.copyInto(paths, dir, projectRoot);
	} catch (error) {
		deps.copyFailed(String(error));
		return;
	}
	deps.copied(created, dir);
}
