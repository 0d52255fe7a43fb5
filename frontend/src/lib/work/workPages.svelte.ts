// The sidebar's strip of work pages: each open project's page, following the user's swipe,
// settling and storing the page, choosing a page from the work menu, and the animated change the
// ship flow asks for.
import { SvelteMap } from 'svelte/reactivity';
import { reportError } from '../log/log';
import type { PrefStore } from '../prefs/prefs';
import type { Projects } from '../projects/projects.svelte';
import type { ProjectRecord } from '../projects/types';
import { storedWorkPage, storeWorkPage } from '../prefs/workPanel';
import { REACH_PX, SETTLE_MS, limitPage, pageCount, settledPage, shownPage, swipeEase, trackedPage, workPageTarget } from './workPages';

const frame = (callback: (now: number) => void): number =>
	typeof requestAnimationFrame === 'function'
		? requestAnimationFrame(callback)
		: (setTimeout(() => callback(Date.now()), 16) as unknown as number);
const cancelFrame = (id: number) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id));

interface Swipe {
	viewport: HTMLElement;
	page: HTMLElement;
	projectId: number;
	target: number;
	width: number;
	frame: number | null;
}

export interface WorkPagesDeps {
	store: PrefStore | null;
	projects: Pick<Projects, 'active' | 'activeId'>;
	reducedMotion: () => boolean;
	/** Whether the project has a ship page: its release plan is shown. */
	shipPage: (project: ProjectRecord) => boolean;
}

export class WorkPages {
	#viewport = $state<HTMLElement | null>(null);
	// The page the current scroll gesture shows; null while idle.
	#tracked = $state<number | null>(null);
	// The page an animated change shows; null while none runs.
	#visual = $state<number | null>(null);
	#base: number | null = null;
	#settle: ReturnType<typeof setTimeout> | null = null;
	#swipe: Swipe | null = null;
	#deps: WorkPagesDeps;
	// The page chosen while no project is open, which has nowhere else to keep it.
	#loosePage = $state(0);
	// Each open project's page, read from its stored work panel when it opens.
	#pages = new SvelteMap<number, number>();

	readonly count = $derived.by(() => {
		const project = this.#deps.projects.active;
		return pageCount(!!project && this.#deps.shipPage(project));
	});
	readonly current = $derived.by(() => shownPage(this.#visual, this.#tracked, this.#storedPage(), this.count));

	constructor(deps: WorkPagesDeps) {
		this.#deps = deps;
	}

	/** The strip's scrolling element while the sidebar shows it. */
	get viewport(): HTMLElement | null {
		return this.#viewport;
	}

	/** The page an animated change shows; null while none runs. */
	get visual(): number | null {
		return this.#visual;
	}

	/** The sidebar's strip mounts: the pages scroll inside `viewport`. The answer unmounts it. */
	attachViewport(viewport: HTMLElement): () => void {
		this.#viewport = viewport;
		return () => {
			if (this.#viewport === viewport) this.#viewport = null;
		};
	}

	#width(): number {
		return this.#viewport?.clientWidth ?? 0;
	}

	/** A project opens on the page stored for its folder. */
	projectOpened(project: Pick<ProjectRecord, 'id' | 'root'>): void {
		this.#pages.set(project.id, storedWorkPage(this.#deps.store, project.root));
	}

	projectClosed(id: number): void {
		this.#pages.delete(id);
	}

	/** The page the project shows when it is the active one. */
	pageOf(project: Pick<ProjectRecord, 'id'>): number {
		return this.#pages.get(project.id) ?? 0;
	}

	/** Sets and stores the page of a project, shown or not, without moving the strip. */
	keepPage(project: Pick<ProjectRecord, 'id' | 'root'>, n: number): void {
		this.#pages.set(project.id, n);
		storeWorkPage(this.#deps.store, project.root, n);
	}

	#storedPage(): number {
		const project = this.#deps.projects.active;
		return project ? this.pageOf(project) : this.#loosePage;
	}

	#storePage(n: number): void {
		const project = this.#deps.projects.active;
		if (project) this.keepPage(project, n);
		else this.#loosePage = n;
	}

	#jump(page: number): void {
		const viewport = this.#viewport;
		if (viewport) viewport.scrollLeft = page * viewport.clientWidth;
	}

	/** Ends scroll tracking (a project switch, the work menu). */
	endTracking(): void {
		if (this.#settle !== null) clearTimeout(this.#settle);
		this.#settle = null;
		this.#base = null;
		this.#tracked = null;
	}

	/** Stops a running animated change and snaps the strip to the project's page. */
	cancelSwipe(): void {
		const swipe = this.#swipe;
		if (!swipe) return;
		this.#swipe = null;
		if (swipe.frame !== null) cancelFrame(swipe.frame);
		this.#unmark(swipe);
		this.#visual = null;
		this.#jump(limitPage(this.#storedPage(), this.count));
	}

	#unmark(swipe: Swipe): void {
		swipe.viewport.classList.remove('programmatic', 'direct-ship');
		swipe.page.classList.remove('programmatic-target');
		swipe.page.style.removeProperty('--work-target-shift');
	}

	/** The page chosen from the work menu: stored at once, the strip jumps there on the next frame. */
	setWorkPage(n: number): void {
		this.cancelSwipe();
		this.endTracking();
		this.#storePage(n);
		frame(() => {
			if (!this.#swipe) this.#jump(limitPage(n, this.count));
		});
	}

	/**
	 * After a change of project, sidebar width or page count: back to the project's page. A swipe
	 * under way for the shown project at the same width still ends on its page, so a plan reload
	 * that answers mid-swipe does not throw the user back.
	 */
	realign(): void {
		const swipe = this.#swipe;
		if (swipe && swipe.projectId === this.#deps.projects.activeId && swipe.width === this.#width() && swipe.target < this.count) return;
		this.cancelSwipe();
		this.endTracking();
		frame(() => {
			if (!this.#swipe) this.#jump(limitPage(this.#storedPage(), this.count));
		});
	}

	/** Every scroll event of the strip while the user swipes. */
	onScroll(): void {
		const w = this.#width();
		if (w === 0 || this.#swipe || !this.#viewport) return;
		const count = this.count;
		if (this.#base === null) this.#base = limitPage(this.#storedPage(), count);
		const base = this.#base;
		const offset = this.#viewport.scrollLeft - base * w;
		this.#tracked = trackedPage(this.#tracked ?? base, base, offset, w, count);
		if (this.#settle !== null) clearTimeout(this.#settle);
		this.#settle = setTimeout(() => {
			this.#settle = null;
			const page = settledPage(this.#viewport?.scrollLeft ?? 0, this.#width() || 1, this.count);
			this.#storePage(page);
			this.#tracked = null;
			this.#base = null;
		}, SETTLE_MS);
	}

	/** The animated change of page: the strip moves one page width, the target shifted beside it. */
	swipeToWorkPage(n: number): void {
		const project = this.#deps.projects.active;
		const viewport = this.#viewport;
		const w = this.#width();
		if (!project || !viewport || w === 0) return this.setWorkPage(n);
		const t = workPageTarget(this.pageOf(project), n, this.count);
		if (!t) return this.cancelSwipe();
		if (this.#deps.reducedMotion()) return this.setWorkPage(t.target);
		this.cancelSwipe();
		this.endTracking();
		const page = viewport.querySelectorAll<HTMLElement>('.work-page')[t.target];
		if (!page) return this.setWorkPage(t.target);

		viewport.scrollLeft = t.source * w;
		viewport.classList.add('programmatic');
		if (Math.abs(t.target - t.source) > 1) viewport.classList.add('direct-ship');
		page.classList.add('programmatic-target');
		page.style.setProperty('--work-target-shift', `${t.targetShiftPages * 100}%`);
		this.#visual = t.source;
		const swipe: Swipe = { viewport, page, projectId: project.id, target: t.target, width: w, frame: null };
		this.#swipe = swipe;
		const start = performance.now();
		const step = (now: number) => {
			try {
				if (this.#swipe !== swipe) return;
				if (this.#deps.projects.activeId !== swipe.projectId) return this.cancelSwipe();
				const { p, e } = swipeEase(now - start);
				const x = (t.source + (t.visualTarget - t.source) * e) * w;
				viewport.scrollLeft = x;
				if (Math.abs(x - t.source * w) >= REACH_PX) this.#visual = t.target;
				if (p < 1) {
					swipe.frame = frame(step);
					return;
				}
				this.#swipe = null;
				this.#storePage(t.target);
				this.#unmark(swipe);
				viewport.scrollLeft = t.target * w;
				this.#visual = null;
			} catch (error) {
				reportError('work page swipe', error);
			}
		};
		swipe.frame = frame(step);
	}

	dispose(): void {
		this.cancelSwipe();
		this.endTracking();
	}
}
