// A pointer drag on a handle: `start` decides whether a press begins one (and notes where), then
// `move` gets the pointer's position until it is released.

export interface DragHandlers {
	start(e: PointerEvent): boolean;
	move(e: PointerEvent): void;
	end?(): void;
}

export function pointerDrag(node: HTMLElement, handlers: DragHandlers): { update(h: DragHandlers): void; destroy(): void } {
	let current = handlers;
	let pointer: number | null = null;
	const down = (e: PointerEvent) => {
		if (e.button !== 0 || !current.start(e)) return;
		e.preventDefault();
		pointer = e.pointerId;
		try {
			node.setPointerCapture(e.pointerId);
		} catch {
			// a synthetic pointer cannot be captured; the window listeners below still follow it
		}
		window.addEventListener('pointermove', move);
		window.addEventListener('pointerup', up);
		window.addEventListener('pointercancel', up);
	};
	const move = (e: PointerEvent) => {
		if (e.pointerId === pointer) current.move(e);
	};
	const up = (e: PointerEvent) => {
		if (e.pointerId !== pointer) return;
		pointer = null;
		window.removeEventListener('pointermove', move);
		window.removeEventListener('pointerup', up);
		window.removeEventListener('pointercancel', up);
		current.end?.();
	};
	node.addEventListener('pointerdown', down);
	return {
		update(h) {
			current = h;
		},
		destroy() {
			node.removeEventListener('pointerdown', down);
			window.removeEventListener('pointermove', move);
			window.removeEventListener('pointerup', up);
			window.removeEventListener('pointercancel', up);
		}
	};
}
