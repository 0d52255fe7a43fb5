// The page's own note of when its start became usable, for the start-up benchmarks: a check sent
// by WebDriver runs only once the driver reaches the page, which on this machine is hundreds of ms
// after the frame it looks for (the start page's first frame at 270 ms, the driver's first script
// at 630 ms).

declare global {
	interface Window {
		/** Page time of the first animation frame at which the start was usable. */
		__kivoStartedFrame?: number;
	}
}

/** Looks at every frame from now on and notes the first at which `usable` holds. */
export function noteStartedFrame(usable: () => boolean): void {
	const check = () => {
		if (usable()) window.__kivoStartedFrame = performance.now();
		else requestAnimationFrame(check);
	};
	requestAnimationFrame(check);
}
