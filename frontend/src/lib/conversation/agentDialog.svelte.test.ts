// The dialog of a command run from the composer, over screens of the real claude and codex
// (e2e/tools/capture_screens.mjs): while it shows a panel the composer's keys go to the agent,
// so a command that asks nothing must not leave one behind.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { AgentDialog } from './agentDialog.svelte';
import { KeyQueue } from './keyQueue';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const screen = (name: string) =>
	readFileSync(join(import.meta.dirname, 'fixtures', 'screens', `${name}.txt`), 'utf8')
		.trimEnd()
		.split('\n');

/** A dialog over a screen the test sets, delivered as the page does: a fresh list each time. */
function dialogOver(first: string) {
	const shown = $state({ lines: screen(first) });
	const written: string[] = [];
	let dialog!: AgentDialog;
	const stop = $effect.root(() => {
		dialog = new AgentDialog({
			screen: () => shown.lines,
			type: (data) => written.push(data),
			keys: new KeyQueue(),
			respond: (data) => (written.push(data), true)
		});
	});
	const deliver = async (name: string, ms = 120) => {
		await vi.advanceTimersByTimeAsync(ms);
		shown.lines = screen(name);
		flushSync();
	};
	return { dialog, written, deliver, stop };
}

test('/clear done: the panel closes by itself, without a key to the agent', async () => {
	const { dialog, written, deliver, stop } = dialogOver('claude-done');
	dialog.begin('/clear');
	await deliver('claude-clear-typed');
	// Typed, not run yet: what it brought up (claude's own menu line) is the dialog's.
	expect(dialog.open).toBe(true);
	expect(dialog.shown).toBe(true);
	await deliver('claude-cleared', 1000);
	expect(dialog.open).toBe(false);
	expect(dialog.shown).toBe(false);
	expect(written).toEqual([]);
	stop();
});

test.each([
	{ name: "claude's /status panel", cmd: '/status', screen: 'claude-status' },
	{ name: "codex's /status panel", cmd: '/status', screen: 'codex-status' }
])('$name waits for its Escape, and keeps the keys until then', async ({ cmd, screen: name }) => {
	const { dialog, written, deliver, stop } = dialogOver('claude-done');
	dialog.begin(cmd);
	for (let i = 0; i < 20; i++) await deliver(name);
	expect(dialog.shown).toBe(true);
	expect(dialog.panelLines.some((l) => /esc (?:to )?close/.test(l))).toBe(true);
	dialog.close();
	expect(written).toEqual(['\x1b']);
	expect(dialog.open).toBe(false);
	stop();
});

test('a command just sent is not done before it had time to reach the agent', async () => {
	const { dialog, deliver, stop } = dialogOver('claude-cleared');
	dialog.begin('/cost');
	// The screen of the agent at its prompt, as it was when the command was chosen.
	await deliver('claude-cleared', 120);
	expect(dialog.open).toBe(true);
	await deliver('claude-cleared', 1000);
	expect(dialog.open).toBe(false);
	stop();
});
