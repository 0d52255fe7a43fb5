// The moment after the page has painted what it holds now, so heavy work that follows does not
// delay that paint. Bounded: a hidden window draws no frames, and the work must still go on.

const LONGEST_MS = 150;

export function afterPaint(): Promise<void> {
	if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
	return new Promise((resolve) => {
		const timer = setTimeout(resolve, LONGEST_MS);
		// The frame's paint follows its animation callbacks; a task queued from them runs after it.
		requestAnimationFrame(() =>
			setTimeout(() => {
				clearTimeout(timer);
				resolve();
			}, 0)
		);
	});
}
