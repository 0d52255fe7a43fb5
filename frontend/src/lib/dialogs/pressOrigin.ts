// Dialogs zoom out of the button that was just pressed. Every pointer press in the window is
// noted; a press older than 1.5 s is no origin any more (a dialog opened from the keyboard fades).
import type { Origin } from './geometry';

export const PRESS_ORIGIN_MS = 1500;

let last: { origin: Origin; at: number } | null = null;

interface PressTarget {
	closest?(selector: string): { getBoundingClientRect(): DOMRect } | null;
}

/** The pressed button's rectangle, or the pointer's point when no button encloses the target. */
export function pressOrigin(target: unknown, x: number, y: number): Origin {
	const button = (target as PressTarget | null)?.closest?.('button');
	if (button) {
		const r = button.getBoundingClientRect();
		return { x: r.left, y: r.top, width: r.width, height: r.height };
	}
	return { x, y, width: 0, height: 0 };
}

export function notePress(origin: Origin, at = Date.now()): void {
	last = { origin, at };
}

export function lastPressOrigin(now = Date.now()): Origin | null {
	return last && now - last.at <= PRESS_ORIGIN_MS ? last.origin : null;
}

/** Records every press, in the capturing phase so that no handler can hide it. */
export function installPressTracking(target: Window): () => void {
	const onDown = (e: PointerEvent) => notePress(pressOrigin(e.target, e.clientX, e.clientY));
	target.addEventListener('pointerdown', onDown, true);
	return () => target.removeEventListener('pointerdown', onDown, true);
}
