// The page-wide toast place. Any pane calls `showToast` / `showAttentionToast`; the flipper in the
// top bar shows `toasts.current`.
import { ToastMachine, type Clock, type Toast, type ToastOptions, type ToastPhase } from './toastMachine';

export class Toasts {
	#current = $state<Toast | null>(null);
	#phase = $state<ToastPhase>('idle');
	#waiting = $state<Toast[]>([]);
	readonly machine: ToastMachine;

	constructor(clock?: Clock) {
		this.machine = new ToastMachine(clock, () => this.#sync());
	}

	#sync(): void {
		this.#current = this.machine.current;
		this.#phase = this.machine.phase;
		this.#waiting = [...this.machine.waiting];
	}

	get current(): Toast | null {
		return this.#current;
	}
	get phase(): ToastPhase {
		return this.#phase;
	}
	get waiting(): readonly Toast[] {
		return this.#waiting;
	}
	/** The card shows the toast face while a toast enters or stays. */
	get flipped(): boolean {
		return this.#phase === 'entering' || this.#phase === 'visible';
	}

	show(message: string, options?: ToastOptions): Toast {
		return this.machine.show(message, options);
	}
	pointerEnter(): void {
		this.machine.pointerEnter();
	}
	pointerLeave(): void {
		this.machine.pointerLeave();
	}
	dismiss(): void {
		this.machine.leave();
	}
	dispose(): void {
		this.machine.dispose();
	}
}

export const toasts = new Toasts();

export function showToast(message: string, options?: ToastOptions): Toast {
	return toasts.show(message, options);
}

/** An attention toast; `urgent` for the answer to what the person just did, shown at once. */
export function showAttentionToast(message: string, duration?: number, urgent = false): Toast {
	return toasts.show(message, { tone: 'attention', duration, urgent });
}
