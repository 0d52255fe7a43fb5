// After the first paint, the parts a fresh start left out load one after another in the page's
// pauses, so the first terminal, conversation or file opens as fast as if they had come at
// start. A part that fails here is logged, and tried again (and reported) when it is first used.
import { reportError } from '../log/log';

export interface Loadable {
	load(): Promise<unknown>;
}

type Idle = (run: () => void) => void;

const whenIdle: Idle = (run) => {
	const w = globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
	if (typeof w.requestIdleCallback === 'function') w.requestIdleCallback(run, { timeout: 1000 });
	else setTimeout(run, 50);
};

/**
 * The document is going away (reloaded, its window closed): the loads it had begun are cut off.
 * A navigation stops them once its beforeunload has passed, before the old page's pagehide.
 */
let pageLeft = false;
for (const leave of ['beforeunload', 'pagehide']) globalThis.addEventListener?.(leave, () => (pageLeft = true));

/**
 * Loads `parts` in order, each in a pause of its own; resolves once all have been tried. Once the
 * page is leaving, no part is begun, and one cut off by the leaving is no fault to report.
 */
export async function loadWhenIdle(parts: Loadable[], idle: Idle = whenIdle, leaving = () => pageLeft): Promise<void> {
	for (const part of parts) {
		await new Promise<void>((resolve) => idle(resolve));
		if (leaving()) return;
		await part.load().catch((e) => {
			if (!leaving()) reportError('loading a part in a pause', e);
		});
	}
}
