import { afterEach, expect, test, vi } from 'vitest';
import { translate } from '../i18n/i18n.svelte';
import { installFakeBridge } from '../ipc/fake';
import type { TerminalPaneHandle } from '../terminal/paneHandle';
import { runCommandWhenReady, type ReadyTarget } from '../terminal/runWhenReady';
import type { Agent } from '../projects/types';
import { RestoredTerminals } from './restoredTerminals.svelte';
import { resumeCommand } from './resume';
import { StoredParts } from './storedParts';

// A restored agent terminal tells the line it is about to type, and types exactly that.

const UUID = '0123abcd-4567-89ab-cdef-0123456789ab';
let restore = () => {};
afterEach(() => restore());

/**
 * A mounted pane that keeps what it was asked to write and what it typed, typing through the
 * real wait-and-type over a shell that answers at once; `stage` stands for the launcher store.
 */
function fakePane(stage: ReadyTarget['stage']) {
	const notices: string[] = [];
	const typed: string[] = [];
	let last = 1;
	const target: ReadyTarget = {
		hasSession: () => true,
		lastOutputAt: () => last,
		runCommand: (line) => {
			if (line !== '') typed.push(line);
			last = Date.now();
		},
		stage
	};
	const pane = {
		restoreHistory: async () => {},
		writeNotice: (text: string) => void notices.push(text),
		releaseOutput: () => {},
		refitNow: () => {},
		runCommandWhenReady: (command: string, timeoutMs?: number, typing?: (line: string) => void) =>
			runCommandWhenReady(target, command, timeoutMs, typing)
	} as unknown as TerminalPaneHandle;
	return { pane, notices, typed };
}

const STAGED = async () => '/data/launch/launch-1.sh';

async function applyRestore(agent: Agent, resumeAgents: boolean, stage: ReadyTarget['stage'] = STAGED) {
	vi.useFakeTimers({ now: 1_000_000 });
	const fake = installFakeBridge();
	restore = () => {
		fake.restore();
		vi.useRealTimers();
	};
	fake.bridge.resolve('frontend_log', null);
	const { pane, notices, typed } = fakePane(stage);
	const terminals = new RestoredTerminals({
		pane: () => pane,
		parts: new StoredParts(),
		resumeAgents: () => resumeAgents,
		restoredAt: () => 0
	});
	terminals.add(7, { projectRoot: '/p', name: agent, cwd: '/p', agent, agentSessionId: UUID, history: '', active: true, index: 0 });
	await terminals.apply(7);
	await vi.advanceTimersByTimeAsync(5000);
	return { notices, typed };
}

test.each(['claude', 'codex', 'grok'] as const)(
	'a restored %s terminal names the agent command it starts as it types its line',
	async (agent) => {
		const { notices, typed } = await applyRestore(agent, true);
		// The launcher is staged and sourced in one line; the notice names what that line starts.
		expect(typed).toEqual([". '/data/launch/launch-1.sh'"]);
		expect(notices).toEqual([translate('resumingAgent', { cmd: resumeCommand(agent, UUID)!.shown })]);
		expect(notices[0]).not.toContain('/data/launch');
	}
);

test('a launcher that cannot be staged is typed as it is, and the notice still names the agent command', async () => {
	const { notices, typed } = await applyRestore('claude', true, () => Promise.reject('no data folder'));
	const resume = resumeCommand('claude', UUID)!;
	expect(typed).toEqual([resume.script]);
	expect(notices).toEqual([translate('resumingAgent', { cmd: `claude --resume ${UUID}` })]);
});

test('without resuming agents a restored terminal neither says nor types anything', async () => {
	const { notices, typed } = await applyRestore('claude', false);
	expect([notices, typed]).toEqual([[], []]);
});
