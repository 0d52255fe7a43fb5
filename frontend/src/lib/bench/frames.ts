// Frame timing for the page's benchmark hooks, measured inside the page so WebDriver's round
// trips stay out of the figures.

/**
 * Resolves with the time a message posted now is handled: posted from an animation frame, that is
 * once the frame has been painted, with none of a timer's clamping.
 */
export function messageTime(): Promise<number> {
	return new Promise((resolve) => {
		const ch = new MessageChannel();
		// Closed once used: the page looks at every open port whenever a message arrives, so a
		// benchmark's thousands of keys left open made each later frame wait longer.
		ch.port1.onmessage = () => {
			ch.port1.close();
			resolve(performance.now());
		};
		ch.port2.postMessage(null);
	});
}

/** Resolves once the frame after now has been painted (a task queued from its animation frame). */
export function painted(): Promise<number> {
	return new Promise((resolve) => requestAnimationFrame(() => void messageTime().then(resolve)));
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

/** Waits, looking again at every `poll` (each frame by default), until `test` holds. */
export async function until(
	test: () => boolean,
	{ ms = 20000, seen = () => '', poll = nextFrame }: { ms?: number; seen?: () => string; poll?: () => Promise<void> } = {}
): Promise<void> {
	const end = performance.now() + ms;
	while (!test()) {
		if (performance.now() > end) throw new Error(`bench wait timed out ${seen()}`.trimEnd());
		await poll();
	}
}
