// The page's reachability probes of stalled agent sessions: every 5 s each stalled agent session
// whose last probe is 20 s old or more is probed, one after the other, and the stall badge reads
// the answers. The probe clock is the "now" of every stall decision, so they change at most once
// per probe pass.
import { invoke } from '../ipc/invoke';
import type { SessionRecord } from '../projects/types';
import { needsProbe, showStall, stallInput, type ProbeRecord, type StallInput, type StallTurn } from './stall';

export interface ProbeDeps {
	/** Every terminal session, in project order. */
	sessions(): SessionRecord[];
	lastActivityAt(id: number): number | undefined;
	/** The turn of a session with a conversation; null for one without. */
	turn?(session: SessionRecord): StallTurn | null;
	/** The reachability of an agent's service: true, false, or null when unknown. */
	reachable?(agent: string): Promise<boolean | null>;
}

export class NetworkProbes {
	#probes = $state<Record<number, ProbeRecord>>({});
	#clock = $state(Date.now());
	readonly #deps: ProbeDeps;

	constructor(deps: ProbeDeps) {
		this.#deps = deps;
	}

	get clock(): number {
		return this.#clock;
	}

	probe(id: number): ProbeRecord | undefined {
		return this.#probes[id];
	}

	input(session: SessionRecord): StallInput {
		return stallInput(
			session.status,
			this.#deps.lastActivityAt(session.id),
			this.#probes[session.id],
			this.#clock,
			this.#deps.turn?.(session) ?? null
		);
	}

	stalled(session: SessionRecord): boolean {
		return showStall(this.input(session));
	}

	/** One probe pass. */
	async probeNetwork(now = Date.now()): Promise<void> {
		this.#clock = now;
		const ask = this.#deps.reachable ?? defaultReachable;
		for (const session of this.#deps.sessions()) {
			if (!session.agent || !needsProbe(this.input(session))) continue;
			const id = session.id;
			// Marked before the call, so a pass that starts meanwhile does not probe it again.
			this.#probes[id] = { reachable: this.#probes[id]?.reachable ?? null, at: this.#clock };
			let reachable: boolean | null;
			try {
				reachable = await ask(session.agent);
			} catch {
				// A probe that could not run tells nothing: no stall is shown on its word.
				reachable = null;
			}
			this.#probes[id] = { reachable, at: Date.now() };
		}
	}
}

async function defaultReachable(agent: string): Promise<boolean | null> {
	const answer = await invoke<boolean>('network_agent_reachable', { agent });
	return typeof answer === 'boolean' ? answer : null;
}
