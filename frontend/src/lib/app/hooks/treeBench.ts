// Timings of the file tree for the benchmarks, measured inside the page so WebDriver's round
// trips stay out of them. Installed with the test hooks, only while WebDriver drives the window.
import { invoke } from '../../ipc/invoke';
import type { FileTree } from '../../files/fileTree.svelte';
import { painted, until as untilEvery } from '../../bench/frames';

// The tree's benchmark looks again after every task rather than every frame, for up to 30 s.
const task = () => new Promise<void>((r) => setTimeout(r, 0));
const until = (test: () => boolean) => untilEvery(test, { ms: 30000, poll: task });

const rowOf = (path: string) => document.querySelector(`[data-testid="tree-row"][data-path="${CSS.escape(path)}"]`) as HTMLElement | null;

/** Frame gaps while `step` runs once per animation frame for `frames` frames. */
async function frameGaps(frames: number, step: (i: number) => void): Promise<number[]> {
	const gaps: number[] = [];
	let last = await painted();
	for (let i = 0; i < frames; i++) {
		step(i);
		const now = await painted();
		gaps.push(now - last);
		last = now;
	}
	return gaps;
}

/**
 * The plain reference: a scroller holding `count` rows of plain text, 26 px each, all of them in
 * the page, standing in the tree's own place inside the files page (the tree hidden meanwhile),
 * with no background of its own and the rows' font and colour: what scrolling or changing rows
 * there costs WebKit, the card and its backgrounds painted under it as under the tree, without
 * the tree's component, windowing or look.
 */
function plainRows(count: number, name: (i: number) => string): { box: HTMLElement; add(n: number): HTMLElement[]; remove(): void } {
	const tree = document.querySelector('[data-testid="file-tree"]') as HTMLElement | null;
	const page = tree?.parentElement;
	if (!tree || !page) throw new Error('no file tree');
	const box = document.createElement('div');
	box.style.cssText =
		'position:absolute;inset:0;box-sizing:border-box;overflow-y:auto;padding:4px 6px 12px;' +
		'color:var(--fg-muted);font:12.5px var(--font-ui)';
	const add = (n: number) => {
		const made: HTMLElement[] = [];
		for (let i = 0; i < n; i++) {
			const row = document.createElement('div');
			row.style.cssText = 'height:26px;padding:5px 8px;box-sizing:border-box;white-space:nowrap';
			row.textContent = name(box.childElementCount);
			box.append(row);
			made.push(row);
		}
		return made;
	};
	add(count);
	tree.style.visibility = 'hidden';
	page.append(box);
	return {
		box,
		add,
		remove() {
			box.remove();
			tree.style.visibility = '';
		}
	};
}

export function treeBench(tree: FileTree) {
	return {
		/** The bare `list_dir` round trip of a folder. */
		async listTimed(path: string): Promise<number> {
			const t0 = performance.now();
			await invoke('list_dir', { path });
			return performance.now() - t0;
		},
		/** A click on a closed folder's row until its first child's row is painted (rows in view). */
		async expandTimed(path: string, firstChild: string): Promise<number> {
			if (tree.isOpen(path)) tree.collapse(path);
			tree.forget(path);
			await until(() => rowOf(firstChild) === null);
			await painted();
			const row = rowOf(path);
			if (!row) throw new Error('no row for ' + path);
			const t0 = performance.now();
			row.click();
			await until(() => rowOf(firstChild) !== null);
			const t1 = await painted();
			return t1 - t0;
		},
		/** Frame gaps of the window while nothing changes: what a frame costs here at best. */
		idleGaps(frames: number): Promise<number[]> {
			return frameGaps(frames, () => {});
		},
		/** Frame gaps while the tree scrolls from `from` px in steps of `px`, one per frame. */
		async scrollGaps(px: number, frames: number, from = 0): Promise<number[]> {
			const scroller = document.querySelector('[data-testid="file-tree"]') as HTMLElement | null;
			if (!scroller) throw new Error('no file tree');
			scroller.scrollTop = from;
			await painted();
			const gaps = await frameGaps(frames, () => (scroller.scrollTop += px));
			scroller.scrollTop = 0;
			return gaps;
		},
		/** From now until the next painted frame, `times` times: the reference of a toggle. */
		async idleTimes(times: number): Promise<number[]> {
			const out: number[] = [];
			await painted();
			for (let i = 0; i < times; i++) {
				const t0 = performance.now();
				out.push((await painted()) - t0);
			}
			return out;
		},
		/** The reference of `scrollGaps`: a plain list of `count` rows in the tree's place, scrolled the same way. */
		async plainScrollGaps(count: number, px: number, frames: number, from = 0): Promise<number[]> {
			const list = plainRows(count, (i) => `entry-${String(i).padStart(5, '0')}.ts`);
			list.box.scrollTop = from;
			await painted();
			const gaps = await frameGaps(frames, () => (list.box.scrollTop += px));
			list.remove();
			return gaps;
		},
		/**
		 * The reference of `toggleTimes`: a plain list of `count` rows in the tree's place scrolled
		 * to its end, where `more` rows are added and taken away again, each until painted.
		 */
		async plainToggleTimes(count: number, more: number, times: number): Promise<number[]> {
			const list = plainRows(count, (i) => `file${i % 5}.md`);
			list.box.scrollTop = list.box.scrollHeight;
			await painted();
			const out: number[] = [];
			let added: HTMLElement[] = [];
			for (let i = 0; i < times; i++) {
				const t0 = performance.now();
				if (i % 2 === 0) added = list.add(more);
				else for (const row of added) row.remove();
				out.push((await painted()) - t0);
			}
			list.remove();
			return out;
		},
		/**
		 * The floor of `toggleTimes`: the tree's own scroll extent grown and shrunk by `more` rows
		 * with nothing else changed, each until painted. Where the window paints without
		 * compositing, a scroller whose extent changes is painted again whole.
		 */
		async extentTimes(more: number, times: number): Promise<number[]> {
			const scroller = document.querySelector('[data-testid="file-tree"]') as HTMLElement | null;
			const sizer = scroller?.querySelector('.sizer') as HTMLElement | null;
			if (!scroller || !sizer) throw new Error('no file tree');
			scroller.scrollTop = scroller.scrollHeight;
			await painted();
			const height = sizer.style.height;
			const base = sizer.offsetHeight;
			const out: number[] = [];
			for (let i = 0; i < times; i++) {
				const t0 = performance.now();
				sizer.style.height = `${base + (i % 2 === 0 ? more * 26 : 0)}px`;
				out.push((await painted()) - t0);
			}
			sizer.style.height = height;
			return out;
		},
		/** Closes a folder as a click on its row would. */
		collapse(path: string): void {
			tree.collapse(path);
		},
		/** Opens every folder of `paths` (their listings awaited). */
		async expandAll(paths: string[]): Promise<void> {
			for (const p of paths) await tree.expand(p);
			await painted();
		},
		/** A click on a folder row until the next frame is painted, `times` times (open, close, ...). */
		async toggleTimes(path: string, times: number): Promise<number[]> {
			const out: number[] = [];
			// Only the rows in view exist: bring the folder's row into view first.
			const scroller = document.querySelector('[data-testid="file-tree"]') as HTMLElement | null;
			if (scroller && !rowOf(path)) {
				scroller.scrollTop = scroller.scrollHeight;
				scroller.dispatchEvent(new Event('scroll'));
				await until(() => rowOf(path) !== null);
			}
			await painted();
			for (let i = 0; i < times; i++) {
				const row = rowOf(path);
				if (!row) throw new Error('no row for ' + path);
				const t0 = performance.now();
				row.click();
				await until(() => tree.isOpen(path) === (i % 2 === 0));
				out.push((await painted()) - t0);
			}
			return out;
		}
	};
}
