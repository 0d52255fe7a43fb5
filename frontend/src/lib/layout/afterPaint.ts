// The moment after the page has painted what it holds now: a change made then is painted in a
// frame of its own, and heavy work started then does not delay that paint. A task queued from a
// frame's callback runs after that frame's paint.

/** Calls `run` in a task after the next painted frame; answers a function that cancels it. */
export function afterPaint(run: () => void): () => void {
	let task: ReturnType<typeof setTimeout> | undefined;
	const frame = requestAnimationFrame(() => (task = setTimeout(run, 0)));
	return () => {
		cancelAnimationFrame(frame);
		clearTimeout(task);
	};
}

/**
 * Resolves after the next painted frame, at once where the page draws no frames at all, and after
 * `longestMs` at the latest: a hidden window draws no frames, and work waiting on one may need to go on.
 */
export function painted(longestMs = Infinity): Promise<void> {
	if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
	return new Promise((resolve) => {
		const timer = Number.isFinite(longestMs) ? setTimeout(resolve, longestMs) : undefined;
		afterPaint(() => {
			clearTimeout(timer);
			resolve();
		});
	});
}
