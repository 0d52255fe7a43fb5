// The enter and leave transition of dialogs and menus: a rounded clip that opens out of the
// origin. Without an origin (or for an element without size) it is a short fade; under reduced
// motion it takes no time.
import { prefersReducedMotion } from 'svelte/motion';
import type { TransitionConfig } from 'svelte/transition';
import { easeOutCubic, originInsets, zoomFrame, type Origin } from './geometry';

export interface ZoomOptions {
	origin?: Origin | null;
	radiusFrom?: number;
	radiusTo?: number;
	duration?: number;
}

export function zoomFromOrigin(node: Element, options: ZoomOptions = {}): TransitionConfig {
	const { origin = null, radiusFrom = 8, radiusTo = 10, duration = 240 } = options;
	if (prefersReducedMotion.current) return { duration: 0 };
	const r = node.getBoundingClientRect();
	if (!origin || r.width === 0 || r.height === 0) {
		return { duration: 120, css: (t) => `opacity: ${t}` };
	}
	const insets = originInsets({ left: r.left, top: r.top, width: r.width, height: r.height }, origin);
	return {
		duration,
		easing: easeOutCubic,
		css: (t) => zoomFrame(insets, t, radiusFrom, radiusTo)
	};
}
