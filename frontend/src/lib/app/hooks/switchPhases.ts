// Where one switch's time goes, for the editor benchmark's trace of tab switches: the switch's
// own script, the page's reactions to it (the microtasks it queued: effects, derived values),
// the wait for the next frame, that frame's callbacks and what the engine does after them
// (style, layout, paint) until the frame is on the screen, next to the editors' own updates and
// measures in that time.
import { messageTime } from '../../bench/frames';

export interface SwitchPhases {
	/** The switch itself, from its call to its return. */
	call: number;
	/** The microtasks it queued, after it returned. */
	reactions: number;
	/** From then to the next frame's first callback (other tasks, or the thread idle). */
	toFrame: number;
	/** The frame's callbacks (the editors' measures queued by the switch among them). */
	callbacks: number;
	/** From the last callback to the frame painted: style, layout, paint and observers. */
	render: number;
	total: number;
	/** The editors' own work in that time (EditorView update and measure). */
	update: number;
	measure: number;
	/** The lines the shown view draws (its viewport): what the frame has to style, lay out and paint. */
	lines: number;
}

interface Clock {
	reset(): void;
	read(): { update: number; measure: number };
}

/** Runs `act` (a switch that shows its document synchronously) and answers where its frame's time went. */
export async function switchPhases(act: () => void, clock: Clock, shown: () => HTMLElement | null | undefined): Promise<SwitchPhases> {
	clock.reset();
	let frameAt = 0;
	let lastCallback = 0;
	// Registered before the switch: the first callback of the next frame; the one after it, the
	// last (the editors' measures that the switch asked for run between the two).
	requestAnimationFrame(() => (frameAt = performance.now()));
	const t0 = performance.now();
	act();
	const t1 = performance.now();
	const painted = new Promise<number>((resolve) =>
		requestAnimationFrame(() => {
			lastCallback = performance.now();
			void messageTime().then(resolve);
		})
	);
	// The page's reactions run as microtasks queued during the switch, a few rounds deep.
	for (let i = 0; i < 4; i++) await Promise.resolve();
	const t2 = performance.now();
	const end = await painted;
	const spent = clock.read();
	return {
		call: t1 - t0,
		reactions: t2 - t1,
		toFrame: frameAt - t2,
		callbacks: lastCallback - frameAt,
		render: end - lastCallback,
		total: end - t0,
		update: spent.update,
		measure: spent.measure,
		lines: shown()?.getElementsByClassName('cm-line').length ?? 0
	};
}
