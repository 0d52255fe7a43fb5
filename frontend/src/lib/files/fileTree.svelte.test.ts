import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../ipc/fake';
import type { DirEntry } from '../projects/types';
import { toasts } from '../toast/toasts.svelte';
import { COPIED_MS, FileTree } from './fileTree.svelte';

const file = (path: string): DirEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, is_dir: false });
const dir = (path: string): DirEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, is_dir: true });

/** A listDir whose answers the test releases by hand, in any order. */
function manualLister() {
	const calls: { path: string; resolve(e: DirEntry[]): void; reject(e: string): void }[] = [];
	const listDir = (path: string) => new Promise<DirEntry[]>((resolve, reject) => calls.push({ path, resolve, reject }));
	return { calls, listDir };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('FileTree', () => {
	const top = [dir('/p/a'), dir('/p/b')];

	it('an answer overtaken by a newer request for the same folder is dropped', async () => {
		const lister = manualLister();
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => {} });
		void tree.expand('/p/a');
		void tree.refresh();
		expect(lister.calls.map((c) => c.path)).toEqual(['/p/a', '/p/a']);
		lister.calls[1].resolve([file('/p/a/new')]);
		await settle();
		lister.calls[0].resolve([file('/p/a/old')]);
		await settle();
		expect(tree.rows(top).map((r) => r.entry.path)).toEqual(['/p/a', '/p/a/new', '/p/b']);
	});

	it('a reload that answers what is shown keeps the rows; one with a change shows it', async () => {
		const lister = manualLister();
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => {} });
		void tree.expand('/p/a');
		lister.calls[0].resolve([file('/p/a/x'), file('/p/a/y')]);
		await settle();
		const first = tree.rows(top);
		void tree.refresh();
		lister.calls[1].resolve([file('/p/a/x'), file('/p/a/y')]);
		await settle();
		const again = tree.rows(top);
		again.forEach((row, i) => expect(row).toBe(first[i]));
		void tree.refresh();
		lister.calls[2].resolve([file('/p/a/x'), file('/p/a/z')]);
		await settle();
		const changed = tree.rows(top);
		expect(changed.map((r) => r.entry.path)).toEqual(['/p/a', '/p/a/x', '/p/a/z', '/p/b']);
		expect(changed[1]).not.toBe(first[1]);
	});

	it('reloads open folders once per refresh, only the changed ones when told, never closed ones', async () => {
		const lister = manualLister();
		let projectRefreshes = 0;
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => projectRefreshes++ });
		void tree.expand('/p/a');
		void tree.expand('/p/b');
		lister.calls.forEach((c) => c.resolve([]));
		await settle();
		lister.calls.length = 0;
		void tree.refresh();
		expect(lister.calls.map((c) => c.path).sort()).toEqual(['/p/a', '/p/b']);
		expect(projectRefreshes).toBe(1);
		lister.calls.length = 0;
		void tree.refresh(new Set(['/p/b']));
		expect(lister.calls.map((c) => c.path)).toEqual(['/p/b']);
		lister.calls.length = 0;
		tree.collapse('/p/a');
		void tree.refresh();
		expect(lister.calls.map((c) => c.path)).toEqual(['/p/b']);
	});

	it('a failed listing shows its error in place and the folder can be listed again', async () => {
		const lister = manualLister();
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => {} });
		void tree.expand('/p/a');
		lister.calls[0].reject('EACCES: permission denied');
		await settle();
		expect(tree.rows(top)[1]).toMatchObject({ depth: 2, error: 'EACCES: permission denied' });
		void tree.refresh();
		lister.calls[1].resolve([file('/p/a/x')]);
		await settle();
		expect(tree.rows(top).map((r) => r.error ?? r.entry.path)).toEqual(['/p/a', '/p/a/x', '/p/b']);
	});

	it('reopening a closed folder shows its old children at once', async () => {
		const lister = manualLister();
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => {} });
		void tree.expand('/p/a');
		lister.calls[0].resolve([file('/p/a/x')]);
		await settle();
		tree.collapse('/p/a');
		void tree.toggle('/p/a');
		expect(tree.rows(top).map((r) => r.entry.path)).toEqual(['/p/a', '/p/a/x', '/p/b']);
	});

	it('reveal opens only the ancestors of the path', async () => {
		const lister = manualLister();
		const tree = new FileTree({ listDir: lister.listDir, refreshProject: () => {} });
		void tree.reveal('/p', '/p/a/b/c.txt');
		expect([...tree.openFolders].sort()).toEqual(['/p/a', '/p/a/b']);
	});
});

describe('the copy-path button', () => {
	let restore = () => {};
	afterEach(() => {
		toasts.dispose();
		restore();
		vi.useRealTimers();
	});

	/** A tree whose clipboard writes go to `write`, with every command and toast watched. */
	function copyingTree(write: (text: string) => Promise<void>) {
		vi.useFakeTimers();
		const fake = installFakeBridge();
		restore = fake.restore;
		fake.bridge.resolve('clipboard_copy', null).resolve('frontend_log', null);
		const written: string[] = [];
		const tree = new FileTree({
			listDir: async () => [],
			refreshProject: () => {},
			writeClipboard: (text) => (written.push(text), write(text))
		});
		const quiet = () => {
			expect(fake.bridge.calls).toEqual([]);
			expect([toasts.current, ...toasts.waiting]).toEqual([null]);
		};
		return { tree, written, quiet };
	}

	it.each([
		{ name: 'a copy that worked shows the check mark', write: async () => {}, mark: '/p/a.ts' },
		{
			name: 'a copy the clipboard refused shows nothing',
			write: () => Promise.reject(new DOMException('denied', 'NotAllowedError')),
			mark: null
		}
	])('$name, and neither says so in a toast', async ({ write, mark }) => {
		const { tree, written, quiet } = copyingTree(write);
		await tree.copyPath('/p/a.ts');
		expect(written).toEqual(['/p/a.ts']);
		expect(tree.copied).toBe(mark);
		await vi.advanceTimersByTimeAsync(COPIED_MS);
		expect(tree.copied).toBe(null);
		quiet();
	});

	it('a second row copied takes the mark for its own full time', async () => {
		const { tree, quiet } = copyingTree(async () => {});
		await tree.copyPath('/p/a.ts');
		await vi.advanceTimersByTimeAsync(COPIED_MS - 200);
		await tree.copyPath('/p/b.ts');
		await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
		expect(tree.copied).toBe('/p/b.ts');
		await vi.advanceTimersByTimeAsync(1);
		expect(tree.copied).toBe(null);
		quiet();
	});
});
