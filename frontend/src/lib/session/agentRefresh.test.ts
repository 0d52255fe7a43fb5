import { describe, expect, test } from 'vitest';
import type { AgentSession } from '../terminal/agentSession';
import { AgentRefresh } from './agentRefresh';

const UUID = '0123abcd-4567-89ab-cdef-0123456789ab';

function harness(answer: AgentSession | null) {
	let clock = 1000;
	const asked: number[] = [];
	const record = { agent: null as string | null, id: null as string | null };
	let changes = 0;
	let release: () => void = () => {};
	const gate = { hold: false };
	const queued: (() => void)[] = [];
	const refresh = new AgentRefresh({
		ask: async (id) => {
			asked.push(id);
			if (gate.hold) await new Promise<void>((r) => (release = r));
			return answer;
		},
		apply: (_id, found) => {
			const changed = record.agent !== found.agent || record.id !== found.sessionId;
			record.agent = found.agent;
			record.id = found.sessionId;
			return changed;
		},
		changed: () => changes++,
		now: () => clock,
		later: (run) => void queued.push(run)
	});
	const runQueued = () => queued.splice(0).forEach((run) => run());
	return {
		refresh,
		asked,
		record,
		gate,
		queued,
		runQueued,
		release: () => release(),
		tick: (ms: number) => (clock += ms),
		changes: () => changes
	};
}

describe('AgentRefresh', () => {
	test('asks at most once per 750 ms unless forced, and saves only on a change', async () => {
		const h = harness({ agent: 'claude', sessionId: UUID });
		expect(await h.refresh.refresh(1)).toEqual({ agent: 'claude', sessionId: UUID });
		h.tick(700);
		expect(await h.refresh.refresh(1)).toBeNull();
		expect(await h.refresh.refresh(1, true)).not.toBeNull();
		h.tick(800);
		await h.refresh.refresh(1);
		expect(h.asked).toEqual([1, 1, 1]);
		expect(h.changes()).toBe(1);
		expect(h.record).toEqual({ agent: 'claude', id: UUID });
	});

	test('a request while one is in flight gets the same answer', async () => {
		const h = harness({ agent: 'codex', sessionId: UUID });
		h.gate.hold = true;
		const first = h.refresh.refresh(2, true);
		const second = h.refresh.refresh(2, true);
		await Promise.resolve();
		h.release();
		expect(await second).toEqual(await first);
		expect(h.asked).toEqual([2]);
	});

	test('an answer without a canonical id changes nothing', async () => {
		const h = harness({ agent: 'claude', sessionId: 'abc' });
		expect(await h.refresh.refresh(3, true)).toBeNull();
		expect(h.record.agent).toBeNull();
		h.refresh.forget(3);
		h.tick(1);
		await h.refresh.refresh(3);
		expect(h.asked).toEqual([3, 3]);
	});

	test('a request that came too soon is asked once the gap has passed, once', async () => {
		const h = harness({ agent: 'claude', sessionId: UUID });
		await h.refresh.refresh(4);
		h.tick(300);
		await h.refresh.refresh(4);
		await h.refresh.refresh(4);
		expect(h.asked).toEqual([4]);
		expect(h.queued).toHaveLength(1);
		h.tick(450);
		h.runQueued();
		await Promise.resolve();
		expect(h.asked).toEqual([4, 4]);
		// A forgotten session's queued request asks nothing.
		h.tick(100);
		await h.refresh.refresh(4);
		h.refresh.forget(4);
		h.runQueued();
		expect(h.asked).toEqual([4, 4]);
	});
});
