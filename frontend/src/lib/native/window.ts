// The top bar is the window's drag region: a press there moves the window, a double click
// maximises it. Presses on the bar's buttons and fields keep their own meaning.
import { currentBridge } from '../ipc/bridge';
import { reportError } from '../log/log';

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [data-no-drag]';

function onBarItem(target: EventTarget | null): boolean {
	return !!(target as Element | null)?.closest?.(INTERACTIVE);
}

/** Svelte action for a drag region. */
export function dragRegion(node: HTMLElement): { destroy(): void } {
	const down = (e: MouseEvent) => {
		if (e.button !== 0 || e.detail > 1 || onBarItem(e.target)) return;
		Promise.resolve(currentBridge()?.window.startDragging()).catch((e) => reportError('window drag', e));
	};
	const double = (e: MouseEvent) => {
		if (e.button !== 0 || onBarItem(e.target)) return;
		Promise.resolve(currentBridge()?.window.toggleMaximize()).catch((e) => reportError('window maximize', e));
	};
	node.addEventListener('mousedown', down);
	node.addEventListener('dblclick', double);
	return {
		destroy() {
			node.removeEventListener('mousedown', down);
			node.removeEventListener('dblclick', double);
		}
	};
}
