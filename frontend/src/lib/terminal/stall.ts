// When a terminal's agent looks frozen because its service cannot be reached: a busy session that
// has been silent for 20 s is stalled, it is probed at most every 20 s, and the stall shows while
// the last probe, at most 60 s old, said the service is unreachable.
import type { SessionStatus } from '../projects/types';

export const STALL_SILENCE_MS = 20_000;
export const PROBE_EVERY_MS = 20_000;
export const PROBE_FRESH_MS = 60_000;

export interface StallInput {
	status: SessionStatus;
	lastActivityMs: number;
	nowMs: number;
	reachable: boolean | null;
	probedAtMs: number | null;
}

export interface ProbeRecord {
	reachable: boolean | null;
	at: number;
}

/** The stall input of a session from the page's maps; `clock` is the probe clock. */
export function stallInput(
	status: SessionStatus,
	lastActivityAt: number | undefined,
	probe: ProbeRecord | undefined,
	clock: number
): StallInput {
	return {
		status,
		lastActivityMs: lastActivityAt ?? clock,
		nowMs: clock,
		reachable: probe ? probe.reachable : null,
		probedAtMs: probe ? probe.at : null
	};
}

// Busy means "working" or "waiting": a waiting agent is just as busy, only silent for longer.
export function isStalled(s: StallInput): boolean {
	return s.status !== 'idle' && s.nowMs - s.lastActivityMs >= STALL_SILENCE_MS;
}

export function needsProbe(s: StallInput): boolean {
	return isStalled(s) && (s.probedAtMs === null || s.nowMs - s.probedAtMs >= PROBE_EVERY_MS);
}

export function showStall(s: StallInput): boolean {
	return isStalled(s) && s.reachable === false && s.probedAtMs !== null && s.nowMs - s.probedAtMs <= PROBE_FRESH_MS;
}
