// The page's periodic timers, started at mount and stopped at unmount: what each runs and how
// often. A failing round goes to the page's log and the timer goes on.
import { reportError } from '../log/log';
import { TURN_PASS_MS } from '../conversation/turnWatch.svelte';
import type { PageModules } from './pageModules';

export const PAGE_TIMERS = [
	{ name: 'saveSession', every: 20_000, atStart: false },
	{ name: 'checkForUpdate', every: 120_000, atStart: true },
	{ name: 'pollShipSnapshot', every: 2_500, atStart: false },
	{ name: 'pollShipRuns', every: 500, atStart: false },
	{ name: 'pageClock', every: 1_000, atStart: false },
	{ name: 'probeNetwork', every: 5_000, atStart: false },
	{ name: 'watchTurns', every: TURN_PASS_MS, atStart: false },
	{ name: 'closeAgedTabs', every: 30 * 60_000, atStart: false }
] as const;

type TimerModules = Pick<PageModules, 'sessionStore' | 'updates' | 'ship' | 'liveness' | 'tabs' | 'turns'>;

/** Starts the timers; the returned function stops them. */
export function startPageTimers(m: TimerModules): () => void {
	const handles = PAGE_TIMERS.map(({ every, name, atStart }) => {
		const run = () => {
			try {
				const result = timerAction(m, name);
				if (result instanceof Promise) result.catch((e) => reportError(name, e));
			} catch (e) {
				reportError(name, e);
			}
		};
		if (atStart) run();
		return setInterval(run, every);
	});
	return () => handles.forEach((h) => clearInterval(h));
}

function timerAction(m: TimerModules, name: (typeof PAGE_TIMERS)[number]['name']): unknown {
	switch (name) {
		case 'saveSession':
			return m.sessionStore.autoSave();
		case 'checkForUpdate':
			return m.updates.checkForUpdate();
		case 'pollShipSnapshot':
			return m.ship.pollShipSnapshot();
		case 'pollShipRuns':
			return m.ship.pollShipRuns();
		case 'pageClock':
			return m.liveness.tick();
		case 'probeNetwork':
			return m.liveness.probeNetwork();
		case 'watchTurns':
			return m.turns.sync();
		case 'closeAgedTabs':
			return m.tabs.closing.closeAged();
	}
}
