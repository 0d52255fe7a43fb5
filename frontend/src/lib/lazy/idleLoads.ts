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

/** Loads `parts` in order, each in a pause of its own; resolves once all have been tried. */
export async function loadWhenIdle(parts: Loadable[], idle: Idle = whenIdle): Promise<void> {
	for (const part of parts) {
		await new Promise<void>((resolve) => idle(resolve));
		await part.load().catch((e) => reportError('loading a part in a pause', e));
	}
}
