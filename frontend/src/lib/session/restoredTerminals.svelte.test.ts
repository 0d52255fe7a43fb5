import { afterEach, expect, test } from 'vitest';
import { translate } from '../i18n/i18n.svelte';
import { installFakeBridge } from '../ipc/fake';
import type { TerminalPaneHandle } from '../terminal/paneHandle';
import type { Agent } from '../projects/types';
import { RestoredTerminals } from './restoredTerminals.svelte';
import { resumeCommand } from './resume';
import { StoredParts } from './storedParts';

// A restored agent terminal tells what it is about to type, and types exactly that.

const UUID = '0123abcd-4567-89ab-cdef-0123456789ab';
let restore = () => {};
afterEach(() => restore());

/** A mounted pane that keeps what it was asked to write and type. */
function fakePane() {
	const notices: string[] = [];
	const typed: string[] = [];
	const pane = {
		restoreHistory: async () => {},
		writeNotice: (text: string) => void notices.push(text),
		releaseOutput: () => {},
		refitNow: () => {},
		runCommandWhenReady: async (command: string) => void typed.push(command)
	} as unknown as TerminalPaneHandle;
	return { pane, notices, typed };
}

async function applyRestore(agent: Agent, resumeAgents: boolean) {
	const fake = installFakeBridge();
	restore = fake.restore;
	fake.bridge.resolve('frontend_log', null);
	const { pane, notices, typed } = fakePane();
	const terminals = new RestoredTerminals({ pane: () => pane, parts: new StoredParts(), resumeAgents: () => resumeAgents, restoredAt: () => 0 });
	terminals.add(7, { projectRoot: '/p', name: agent, cwd: '/p', agent, agentSessionId: UUID, history: '', active: true, index: 0 });
	await terminals.apply(7);
	return { notices, typed };
}

test.each(['claude', 'codex', 'grok'] as const)('a restored %s terminal names the command it types', async (agent) => {
	const { notices, typed } = await applyRestore(agent, true);
	const command = resumeCommand(agent, UUID)!;
	expect(typed).toEqual([command]);
	expect(notices).toHaveLength(1);
	// Line by line as the terminal shows it: every line feed goes back to the left edge.
	expect(notices[0]).not.toMatch(/[^\r]\n/);
	expect(notices[0].replaceAll('\r\n', '\n')).toBe(translate('resumingAgent', { cmd: command }));
});

test('without resuming agents a restored terminal neither says nor types anything', async () => {
	const { notices, typed } = await applyRestore('claude', false);
	expect([notices, typed]).toEqual([[], []]);
});
