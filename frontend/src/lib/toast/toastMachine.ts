// The toast queue and its phases, free of any framework: one current toast, at most five waiting,
// one timer at a time. The reactive wrapper copies its state out after every change.

export type ToastTone = 'neutral' | 'attention';
export type ToastPhase = 'idle' | 'entering' | 'visible' | 'leaving' | 'gap';
/**
 * A number is the hold duration. `urgent`: the answer to what the person just did (a save that
 * failed): shown at once, the toast on show making way for it and coming back after it.
 */
export type ToastOptions = number | { tone?: ToastTone; duration?: number; urgent?: boolean } | undefined;

export interface Toast {
	id: number;
	message: string;
	tone: ToastTone;
	holdMs: number;
}

export const TOAST_ANIMATION_MS = 360;
export const TOAST_GAP_MS = 90;
export const TOAST_MIN_HOLD_MS = 5000;
export const TOAST_ATTENTION_HOLD_MS = 8000;
export const TOAST_QUEUE_CAPACITY = 5;

/** A toast never holds for less than 5 s; a caller may ask for longer. */
export function makeToast(id: number, message: string, options?: ToastOptions): Toast {
	const tone: ToastTone = typeof options === 'object' && options.tone === 'attention' ? 'attention' : 'neutral';
	const requested = typeof options === 'number' ? options : options?.duration;
	const base = requested ?? (tone === 'attention' ? TOAST_ATTENTION_HOLD_MS : TOAST_MIN_HOLD_MS);
	const holdMs = Math.max(TOAST_MIN_HOLD_MS, Number.isFinite(base) ? base : TOAST_MIN_HOLD_MS);
	return { id, message, tone, holdMs };
}

/**
 * The waiting list after `toast` arrives: unchanged when its message is already current or
 * waiting; appended while there is room; otherwise it takes the last place.
 */
export function enqueueToast(queue: readonly Toast[], current: Toast | null, toast: Toast): Toast[] {
	if (current?.message === toast.message || queue.some((t) => t.message === toast.message)) return [...queue];
	if (queue.length < TOAST_QUEUE_CAPACITY) return [...queue, toast];
	return [...queue.slice(0, TOAST_QUEUE_CAPACITY - 1), toast];
}

export interface Clock {
	setTimeout(callback: () => void, ms: number): unknown;
	clearTimeout(handle: unknown): void;
	now(): number;
}

export const systemClock: Clock = {
	setTimeout: (callback, ms) => setTimeout(callback, ms),
	clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
	now: () => Date.now()
};

export class ToastMachine {
	current: Toast | null = null;
	waiting: Toast[] = [];
	phase: ToastPhase = 'idle';
	paused = false;
	#nextId = 1;
	#timer: unknown = null;
	#remaining = 0;
	#holdStartedAt = 0;

	constructor(
		private clock: Clock = systemClock,
		private onChange: () => void = () => {}
	) {}

	/** Shows a toast at once when the place is free, else queues it (an urgent one goes first). */
	show(message: string, options?: ToastOptions): Toast {
		const toast = makeToast(this.#nextId++, message, options);
		if (this.current === null && this.phase === 'idle') this.#enter(toast);
		else if (typeof options === 'object' && options.urgent) this.#jumpQueue(toast);
		else {
			this.waiting = enqueueToast(this.waiting, this.current, toast);
			this.onChange();
		}
		return toast;
	}

	pointerEnter(): void {
		this.paused = true;
		if (this.phase === 'visible' && this.#timer !== null) {
			const held = this.clock.now() - this.#holdStartedAt;
			this.#remaining = Math.max(0, this.#remaining - held);
			this.#cancel();
		}
		this.onChange();
	}

	pointerLeave(): void {
		this.paused = false;
		if (this.phase === 'visible') {
			if (this.#remaining <= 0) this.leave();
			else this.#startHold();
		}
		this.onChange();
	}

	/** A click on the toast, or the end of its hold. */
	leave(): void {
		if (this.current === null || this.phase === 'leaving') return;
		this.#cancel();
		this.paused = false;
		this.phase = 'leaving';
		this.#after(TOAST_ANIMATION_MS, () => this.#gap());
		this.onChange();
	}

	/**
	 * Stops the pending timer and forgets the toasts on show and waiting; the page calls it when
	 * it goes away. A toast left on show with no timer to end it would hold every later one back.
	 */
	dispose(): void {
		this.#cancel();
		this.current = null;
		this.waiting = [];
		this.phase = 'idle';
		this.paused = false;
		this.onChange();
	}

	/**
	 * An urgent toast is next: the same message on show holds again from now; otherwise the one
	 * on show leaves at once and waits right behind it, to be seen whole after it.
	 */
	#jumpQueue(toast: Toast): void {
		const current = this.current;
		const showing = current !== null && (this.phase === 'entering' || this.phase === 'visible');
		if (showing && current.message === toast.message) {
			this.#remaining = current.holdMs;
			if (this.phase === 'visible' && !this.paused) this.#startHold();
			this.onChange();
			return;
		}
		const rest = this.waiting.filter((t) => t.message !== toast.message && t !== current);
		this.waiting = [toast, ...(showing ? [current] : []), ...rest].slice(0, TOAST_QUEUE_CAPACITY);
		if (showing) this.leave();
		else this.onChange();
	}

	#enter(toast: Toast): void {
		this.current = toast;
		this.phase = 'entering';
		this.#remaining = toast.holdMs;
		this.#after(TOAST_ANIMATION_MS, () => {
			if (this.current !== toast || this.phase !== 'entering') return;
			this.phase = 'visible';
			this.#startHold();
			this.onChange();
		});
		this.onChange();
	}

	#startHold(): void {
		if (this.current === null || this.phase !== 'visible' || this.paused) return;
		this.#holdStartedAt = this.clock.now();
		this.#after(this.#remaining, () => this.leave());
	}

	#gap(): void {
		this.current = null;
		this.phase = 'gap';
		this.#after(TOAST_GAP_MS, () => {
			const [next, ...rest] = this.waiting;
			this.waiting = rest;
			if (next) this.#enter(next);
			else {
				this.phase = 'idle';
				this.onChange();
			}
		});
		this.onChange();
	}

	#after(ms: number, callback: () => void): void {
		this.#cancel();
		const handle = this.clock.setTimeout(() => {
			if (this.#timer === handle) this.#timer = null;
			callback();
		}, ms);
		this.#timer = handle;
	}

	#cancel(): void {
		if (this.#timer !== null) this.clock.clearTimeout(this.#timer);
		this.#timer = null;
	}
}
