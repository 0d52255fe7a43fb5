// Marks and measures of the restore's and the save's steps on the page's performance timeline,
// so a benchmark or a person with the inspector can see where their time goes. A page without
// the timeline measures nothing and goes on.

/** Marks the start of one step on the page's performance timeline. */
export function mark(step: string): void {
	try {
		performance.mark(step);
	} catch {
		// A page without the timeline measures nothing.
	}
}

/** Measures one step from its mark; only the last measure of each step is kept. */
export function measure(step: string): void {
	try {
		performance.clearMeasures(step);
		performance.measure(step, step);
		performance.clearMarks(step);
	} catch {
		// A page without the timeline measures nothing.
	}
}
