// Where a start's time went, on the page's clock (ms from its navigation): said with the
// "frontend painted" line, so the start-up benchmark can show it without driving the page.

export interface StartSteps {
	/** Every module of the page has been evaluated. */
	evaluated: number;
	/** The page's component is being created, */
	made: number;
	/** and has been mounted, its effects run. */
	mounted: number;
	/** The start-up sequence has ended, */
	started: number;
	/** and its first frame is painted. */
	painted: number;
}

/** "page 64, evaluated 240, made 250, mounted 300, started 347, painted 432 ms", with when the start page arrived first. */
export function startTimes(steps: StartSteps): string {
	const nav = globalThis.performance?.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
	const all: [string, number][] = [...(nav ? [['page', nav.responseEnd] as [string, number]] : []), ...Object.entries(steps)];
	return `${all.map(([name, at]) => `${name} ${Math.round(at)}`).join(', ')} ms`;
}
