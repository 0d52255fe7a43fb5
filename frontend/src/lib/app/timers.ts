// The page's periodic timers, started at mount and stopped at unmount.
export const PAGE_TIMERS = [
	{ name: 'saveSession', every: 20_000, atStart: false },
	{ name: 'checkForUpdate', every: 120_000, atStart: true },
	{ name: 'pollShipSnapshot', every: 2_500, atStart: false },
	{ name: 'pollShipRuns', every: 500, atStart: false },
	{ name: 'pageClock', every: 1_000, atStart: false },
	{ name: 'probeNetwork', every: 5_000, atStart: false },
	{ name: 'closeAgedTabs', every: 30 * 60_000, atStart: false }
] as const;
