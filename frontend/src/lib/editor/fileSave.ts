// The page's one write of a file's contents. Every save (the shortcut, the quit flow, the panes
// to come) goes through `writeFileContents`, so each write is noted as the page's own before and
// after it runs and the change events it causes are not taken for edits made outside.
import { invoke } from '../ipc/invoke';
import type { RecentWrites } from '../files/recentWrites';
import { fingerprintOf, type DiskBase } from './diskTexts';

export interface FileWriter {
	recentWrites: Pick<RecentWrites, 'around'>;
	/** The project root the back end confines the write to. */
	rootFor(path: string): string;
}

/**
 * Writes `contents` to `path` in place and answers the fingerprint of what was written (null
 * when the back end gave none); rejects with the back end's error string.
 */
export function writeFileContents(writer: FileWriter, path: string, contents: string): Promise<DiskBase | null> {
	return writer.recentWrites.around(path, async () =>
		fingerprintOf(await invoke<unknown>('write_file', { path, root: writer.rootFor(path), contents, fingerprint: true }))
	);
}
