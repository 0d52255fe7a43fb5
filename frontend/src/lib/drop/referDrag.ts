// Dragging an item (a context row) onto the conversation mentions it there. Nothing happens
// until the pointer is 6 px away from the press; from then a label with the item's name follows
// the pointer, the page shows the grabbing cursor without selecting text, and a release over the
// conversation refers the item. The click that ends a drag does not reach the row.

export interface ReferDragOptions {
	/** The name the floating label shows. */
	name: string;
	/** Called on a release over the conversation; without it the item cannot be dragged. */
	onRefer?: () => void;
	/** Whether the pointer is over the conversation, while the drag is active. */
	onDragState?: (over: boolean) => void;
}

const THRESHOLD_PX = 6;
const SWALLOW_MS = 100;

const overConversation = (x: number, y: number): boolean => document.elementFromPoint(x, y)?.closest('.conv-wrap') != null;

function floatingLabel(name: string): HTMLElement {
	const label = document.createElement('div');
	label.textContent = name;
	label.dataset.testid = 'refer-drag-label';
	label.style.cssText =
		'position:fixed;left:0;top:0;z-index:10000;pointer-events:none;max-width:220px;overflow:hidden;' +
		'white-space:nowrap;text-overflow:ellipsis;padding:3px 8px;border-radius:6px;font-size:12px;' +
		'color:var(--fg);background:var(--card-strong);border:1px solid var(--border-strong)';
	return label;
}

/** The click the browser sends after the release that ended a drag. */
function swallowNextClick(): void {
	const eat = (e: MouseEvent) => {
		e.stopPropagation();
		e.preventDefault();
		done();
	};
	const done = () => {
		window.removeEventListener('click', eat, true);
		clearTimeout(timer);
	};
	window.addEventListener('click', eat, true);
	const timer = setTimeout(done, SWALLOW_MS);
}

export function referDrag(node: HTMLElement, options: ReferDragOptions) {
	let opts = options;
	let stop: (() => void) | null = null;

	function down(e: PointerEvent) {
		if (e.button !== 0 || !opts.onRefer) return;
		stop?.();
		const from = { x: e.clientX, y: e.clientY };
		let label: HTMLElement | null = null;
		const root = document.documentElement;
		const saved = { cursor: root.style.cursor, select: root.style.getPropertyValue('-webkit-user-select') };
		// A press that ends over text would select it, and the list would scroll after the selection.
		const noSelect = (s: Event) => s.preventDefault();
		document.addEventListener('selectstart', noSelect);

		const move = (m: PointerEvent) => {
			if (!label) {
				if (Math.hypot(m.clientX - from.x, m.clientY - from.y) < THRESHOLD_PX) return;
				label = floatingLabel(opts.name);
				document.body.append(label);
				root.style.cursor = 'grabbing';
				root.style.setProperty('-webkit-user-select', 'none');
				window.getSelection()?.removeAllRanges();
			}
			label.style.transform = `translate(${m.clientX + 10}px, ${m.clientY + 8}px)`;
			opts.onDragState?.(overConversation(m.clientX, m.clientY));
		};
		const end = () => {
			window.removeEventListener('pointermove', move);
			window.removeEventListener('pointerup', up);
			window.removeEventListener('pointercancel', end);
			document.removeEventListener('selectstart', noSelect);
			stop = null;
			if (!label) return false;
			label.remove();
			root.style.cursor = saved.cursor;
			root.style.setProperty('-webkit-user-select', saved.select);
			opts.onDragState?.(false);
			return true;
		};
		const up = (u: PointerEvent) => {
			if (!end()) return;
			swallowNextClick();
			if (overConversation(u.clientX, u.clientY)) opts.onRefer?.();
		};
		window.addEventListener('pointermove', move);
		window.addEventListener('pointerup', up);
		window.addEventListener('pointercancel', end);
		stop = end;
	}

	node.addEventListener('pointerdown', down);
	return {
		update(next: ReferDragOptions) {
			opts = next;
		},
		destroy() {
			node.removeEventListener('pointerdown', down);
			stop?.();
		}
	};
}
