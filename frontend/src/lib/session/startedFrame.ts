// The page's own note of when its start became usable: the first frame at which start-up has
// ended and what is on screen holds what it restores. The page writes it on its log, so the
// start-up benchmarks time it from the process's start without driving the page; a check sent by
// WebDriver runs only once the driver reaches the page, hundreds of ms after that frame.

declare global {
	interface Window {
		/** Page time of the first animation frame at which the start was usable (under WebDriver). */
		__kivoStartedFrame?: number;
	}
}

/** Page times of the first usable frame: its animation frame, and once it is painted. */
export interface UsableFrame {
	frame: number;
	painted: number;
}

/** A start that never becomes usable stops being watched after this long. */
const WATCH_MS = 120_000;

/**
 * Looks at every frame from now on and answers the first at which `usable` holds, once it is
 * painted: a timer set in a frame's callback runs after that frame's paint (a message posted
 * there came much later on a busy page, after work queued since); null when none came
 * within `WATCH_MS`.
 */
export function noteStartedFrame(usable: () => boolean): Promise<UsableFrame | null> {
	const until = performance.now() + WATCH_MS;
	return new Promise((resolve) => {
		const check = () => {
			const frame = performance.now();
			if (!usable()) {
				if (frame > until) resolve(null);
				else requestAnimationFrame(check);
				return;
			}
			if (typeof navigator !== 'undefined' && navigator.webdriver) window.__kivoStartedFrame = frame;
			setTimeout(() => resolve({ frame, painted: performance.now() }), 0);
		};
		requestAnimationFrame(check);
	});
}
