import { describe, expect, test } from 'vitest';
import { mapStore } from '../prefs/mapStore';
import { storedWorkPage } from '../prefs/workPanel';
import { WorkPages } from './workPages.svelte';

describe('WorkPages without an open project', () => {
	test('the page chosen from the work menu stays the one shown after the strip settles', () => {
		const pages = new WorkPages({
			store: null,
			projects: { active: null, activeId: null },
			reducedMotion: () => true,
			shipPage: () => false
		});
		expect(pages.current).toBe(0);
		pages.setWorkPage(1);
		expect(pages.current).toBe(1);
		pages.endTracking();
		expect(pages.current).toBe(1);
	});
});

describe('WorkPages of several projects', () => {
	test('each project opens on its stored page, keeps its own page across switches and forgets it when closed', () => {
		const stored = new Map([['kivo:work-panel', JSON.stringify({ '/a': { page: 2, context: [] }, '/b': { page: 7 } })]]);
		const store = mapStore(stored);
		const a = { id: 1, root: '/a' };
		const b = { id: 2, root: '/b' };
		const projects: { active: unknown; activeId: number | null } = { active: a, activeId: 1 };
		const pages = new WorkPages({ store, projects: projects as never, reducedMotion: () => true, shipPage: () => true });
		pages.projectOpened(a);
		pages.projectOpened(b);
		// A stored value that is no page opens on the files page.
		expect([pages.pageOf(a), pages.pageOf(b), pages.current]).toEqual([2, 0, 2]);
		pages.keepPage(b, 1);
		expect([pages.current, storedWorkPage(store, '/b')]).toEqual([2, 1]);
		Object.assign(projects, { active: b, activeId: 2 });
		pages.setWorkPage(0);
		expect([pages.pageOf(a), pages.pageOf(b), storedWorkPage(store, '/a'), storedWorkPage(store, '/b')]).toEqual([2, 0, 2, 0]);
		pages.projectClosed(a.id);
		expect(pages.pageOf(a)).toBe(0);
	});
});

describe('WorkPages animated change', () => {
	// A strip three pages wide whose frames the test runs by hand.
	function strip() {
		const project = { id: 1, root: '/p' };
		const projects = { active: project as unknown, activeId: 1 };
		const classes = () => ({ add() {}, remove() {} });
		const page = { classList: classes(), style: { setProperty() {}, removeProperty() {} } };
		const viewport = { clientWidth: 300, scrollLeft: 0, classList: classes(), querySelectorAll: () => [page, page, page] };
		const frames: ((now: number) => void)[] = [];
		globalThis.requestAnimationFrame = (cb) => frames.push(cb);
		globalThis.cancelAnimationFrame = () => {};
		const pages = new WorkPages({ store: null, projects: projects as never, reducedMotion: () => false, shipPage: () => true });
		pages.attachViewport(viewport as never);
		pages.projectOpened(project);
		const run = (now: number) => frames.splice(0).forEach((cb) => cb(now));
		return { project, projects, pages, run };
	}

	test('a realign while the swipe runs (a plan reload answering) lets it end on its page', () => {
		const { project, pages, run } = strip();
		pages.swipeToWorkPage(2);
		run(performance.now());
		pages.realign();
		run(performance.now() + 10_000);
		run(performance.now() + 10_000);
		expect(pages.pageOf(project)).toBe(2);
		// The page keeps its own copy of the viewport it was given.
		expect(pages.viewport?.scrollLeft).toBe(600);
	});

	test('a realign after the shown project changed stops the swipe', () => {
		const { project, projects, pages, run } = strip();
		pages.swipeToWorkPage(2);
		run(performance.now());
		projects.activeId = 2;
		projects.active = { id: 2, root: '/q' };
		pages.realign();
		run(performance.now() + 10_000);
		run(performance.now() + 10_000);
		expect(pages.pageOf(project)).toBe(0);
		expect(pages.visual).toBeNull();
	});
});
