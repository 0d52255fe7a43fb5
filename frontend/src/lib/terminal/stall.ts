// When a terminal's agent looks frozen because its service cannot be reached: a busy session that
// has been silent for 20 s is stalled, it is probed at most every 20 s, and the stall shows while
// the last probe, at most 60 s old, said the service is unreachable. A session with a conversation
// is stalled only while its turn waits for the model, and its silence is its transcript's: the
// agents keep drawing a spinner while they wait, and sit silent at their prompt when done.
import type { SessionStatus } from '../projects/types';

export const STALL_SILENCE_MS = 20_000;
export const PROBE_EVERY_MS = 20_000;
export const PROBE_FRESH_MS = 60_000;

/** The turn of a session with a conversation. */
export interface StallTurn {
	/** The user's message, or tool results, wait for the model's answer; no question is open. */
	waitsForModel: boolean;
	/** When the conversation last changed. */
	changedAtMs: number;
}

export interface StallInput {
	status: SessionStatus;
	lastActivityMs: number;
	nowMs: number;
	reachable: boolean | null;
	probedAtMs: number | null;
	/** Null for a session without a conversation: its terminal's silence counts. */
	turn: StallTurn | null;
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
	clock: number,
	turn: StallTurn | null = null
): StallInput {
	return {
		status,
		lastActivityMs: lastActivityAt ?? clock,
		nowMs: clock,
		reachable: probe ? probe.reachable : null,
		probedAtMs: probe ? probe.at : null,
		turn
	};
}

// Busy means "working" or "waiting": a waiting agent is just as busy, only silent for longer.
export function isStalled(s: StallInput): boolean {
	if (s.status === 'idle') return false;
	if (s.turn) return s.turn.waitsForModel && s.nowMs - s.turn.changedAtMs >= STALL_SILENCE_MS;
	return s.nowMs - s.lastActivityMs >= STALL_SILENCE_MS;
}

export function needsProbe(s: StallInput): boolean {
	return isStalled(s) && (s.probedAtMs === null || s.nowMs - s.probedAtMs >= PROBE_EVERY_MS);
}

export function showStall(s: StallInput): boolean {
	return isStalled(s) && s.reachable === false && s.probedAtMs !== null && s.nowMs - s.probedAtMs <= PROBE_FRESH_MS;
}
