// Where the time of opening a file goes, step by step, for the editor benchmark: the end of each
// step as the page saw it. Nothing is kept unless a benchmark started a record, so the steps cost
// an ordinary open one null check each.

let record: { step: string; at: number }[] | null = null;

/** Starts a record of the next open's steps; the time from now counts toward the first. */
export function recordOpenSteps(): void {
	record = [{ step: 'start', at: performance.now() }];
}

/** Notes that a step of the open ended now (a no-op unless a record runs). */
export function openStep(step: string): void {
	record?.push({ step, at: performance.now() });
}

/** The recorded steps with the milliseconds each took, and the record stopped. */
export function takeOpenSteps(): Record<string, number> {
	const out: Record<string, number> = {};
	const steps = record ?? [];
	for (let i = 1; i < steps.length; i++) out[steps[i].step] = (out[steps[i].step] ?? 0) + steps[i].at - steps[i - 1].at;
	record = null;
	return out;
}
