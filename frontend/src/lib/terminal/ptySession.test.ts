import { afterEach, beforeEach, expect, test } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { PtySession } from './ptySession.svelte';

let bridge: FakeBridge;
let restore: () => void;

beforeEach(() => {
	({ bridge, restore } = installFakeBridge());
	bridge.resolve('pty_spawn', 7).resolve('frontend_log', null);
});

afterEach(() => restore());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test.each([
	{ name: 'a key the shell did not take', cmd: 'pty_write', context: 'terminal input', act: (pty: PtySession) => pty.write('ls\r') },
	{ name: 'a resize the shell did not take', cmd: 'pty_resize', context: 'terminal resize', act: (pty: PtySession) => pty.resize(80, 24) },
	{ name: 'a shell that would not end', cmd: 'pty_kill', context: 'terminal end', act: (pty: PtySession) => pty.kill() }
])('$name is logged, not dropped', async ({ cmd, context, act }) => {
	bridge.reject(cmd, 'unknown-pty: 7');
	const pty = new PtySession({ output() {}, channel() {}, ending() {}, ended() {}, started() {}, activity() {} });
	pty.start({ cols: 80, rows: 24 }, '/p');
	await settle();
	expect(pty.id).toBe(7);
	act(pty);
	await settle();
	expect(bridge.callsOf(cmd)).toHaveLength(1);
	expect(bridge.callsOf('frontend_log')).toEqual([{ level: 'error', message: `${context}: unknown-pty: 7` }]);
});
