import { afterEach, beforeEach, expect, test } from 'vitest';
import { FakeBridge, installFakeBridge } from '../ipc/fake';
import { dragRegion } from './window';

let bridge: FakeBridge;
let restore: () => void;

beforeEach(() => ({ bridge, restore } = installFakeBridge()));
afterEach(() => restore());

/** A drag region on a stand-in node; `fire` delivers a mouse event of `type` to it. */
function region() {
	const listeners = new Map<string, (e: MouseEvent) => void>();
	const node = {
		addEventListener: (type: string, l: (e: MouseEvent) => void) => listeners.set(type, l),
		removeEventListener: (type: string) => listeners.delete(type)
	} as unknown as HTMLElement;
	dragRegion(node);
	return (type: string, detail: number) => listeners.get(type)?.({ button: 0, detail, target: null } as unknown as MouseEvent);
}

test.each([
	{ name: 'a press that cannot move the window', event: 'mousedown', detail: 1, call: 'startDragging', want: 'window drag: no surface' },
	{
		name: 'a double click that cannot maximise it',
		event: 'dblclick',
		detail: 2,
		call: 'toggleMaximize',
		want: 'window maximize: no surface'
	}
] as const)('$name is logged', async ({ event, detail, call, want }) => {
	bridge.resolve('frontend_log', null);
	(bridge.window as Record<string, () => unknown>)[call] = () => Promise.reject('no surface');
	region()(event, detail);
	await new Promise((r) => setTimeout(r, 0));
	expect(bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: want }]);
});
