import { expect, test } from 'vitest';
import type { SessionRecord } from '../projects/types';
import { NetworkProbes } from './probes.svelte';

const session = (id: number, over: Partial<SessionRecord> = {}): SessionRecord => ({
	id,
	name: `s${id}`,
	cwd: '/p',
	startCmd: null,
	agent: 'claude',
	agentSessionId: null,
	status: 'working',
	unseen: false,
	...over
});

test('a pass probes the stalled agent sessions one by one and the stall shows from a false answer', async () => {
	const list = [session(1), session(2, { agent: null }), session(3, { status: 'idle' }), session(4, { agent: 'codex' })];
	const asked: string[] = [];
	const probes = new NetworkProbes({
		sessions: () => list,
		lastActivityAt: () => 0,
		reachable: async (agent) => {
			asked.push(agent);
			return agent === 'codex' ? true : false;
		}
	});
	await probes.probeNetwork(100_000);
	expect(asked).toEqual(['claude', 'codex']);
	expect(probes.stalled(list[0])).toBe(true);
	expect(probes.stalled(list[3])).toBe(false);
	// Within 20 s nothing is probed again.
	await probes.probeNetwork(110_000);
	expect(asked).toEqual(['claude', 'codex']);
});

test('a failed probe leaves the reachability unknown, which never shows a stall', async () => {
	const s = session(1);
	const probes = new NetworkProbes({ sessions: () => [s], lastActivityAt: () => 0, reachable: () => Promise.reject('boom') });
	await probes.probeNetwork(100_000);
	expect(probes.probe(1)?.reachable).toBe(null);
	expect(probes.stalled(s)).toBe(false);
});

test('a session without reported activity is measured from the probe clock: never stalled', async () => {
	const s = session(1);
	let calls = 0;
	const probes = new NetworkProbes({ sessions: () => [s], lastActivityAt: () => undefined, reachable: async () => (calls++, false) });
	await probes.probeNetwork(100_000);
	expect(calls).toBe(0);
	expect(probes.stalled(s)).toBe(false);
});
