// The status a pane reports from its busy poll: busy and silent for over 3 s is "waiting" (the
// agent is done or is asking), busy with recent output "working", otherwise "idle".
import type { SessionStatus } from '../projects/types';

export const BUSY_POLL_MS = 1500;
export const WAITING_AFTER_MS = 3000;
export const ACTIVITY_EVERY_MS = 500;

export function statusOf(busy: boolean, lastOutputAt: number, now: number): SessionStatus {
	if (!busy) return 'idle';
	return now - lastOutputAt > WAITING_AFTER_MS ? 'waiting' : 'working';
}
