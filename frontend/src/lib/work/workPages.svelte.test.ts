import { describe, expect, test } from 'vitest';
import { WorkPages } from './workPages.svelte';

describe('WorkPages without an open project', () => {
	test('the page chosen from the work menu stays the one shown after the strip settles', () => {
		const pages = new WorkPages({ store: null, projects: { active: null, activeId: null }, reducedMotion: () => true });
		expect(pages.current).toBe(0);
		pages.setWorkPage(1);
		expect(pages.current).toBe(1);
		pages.endTracking();
		expect(pages.current).toBe(1);
	});
});
