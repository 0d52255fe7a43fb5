// Runs a change once the frame under way has been painted, so that it is painted in a frame of
// its own: queued from the frame's callback, a task runs after that frame's paint.

/** Calls `run` in a task after the next painted frame; answers a function that cancels it. */
export function afterPaint(run: () => void): () => void {
	let task: ReturnType<typeof setTimeout> | undefined;
	const frame = requestAnimationFrame(() => (task = setTimeout(run, 0)));
	return () => {
		cancelAnimationFrame(frame);
		clearTimeout(task);
	};
}
