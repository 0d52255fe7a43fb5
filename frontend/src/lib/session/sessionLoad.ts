// The store's answers as a restore reads them: `session_load`'s text with what was left out of it,
// and the agent session a restored terminal may resume. No page state: each function answers
// what the back end said in the form the restore uses.
import { invoke } from '../ipc/invoke';
import type { Agent } from '../projects/types';
import type { AgentSession } from '../terminal/agentSession';
import { isAgentName, isAgentSessionId, type StoredSession } from './payload';

export interface LoadAnswer {
	text: string;
	recovered: string | null;
	/** Set when the histories were left out of `text`: the key to ask for them, and their lengths. */
	historyKey: string | null;
	historyBytes: number[] | null;
	/** Set when the drafts were left out too: each tab's draft length, null for a clean tab. */
	draftBytes: (number | null)[] | null;
	/** What each of those histories and drafts takes in the stored text as JSON, when the store says. */
	historyJsonBytes: number[] | null;
	draftJsonBytes: (number | null)[] | null;
}

const numbers = (v: unknown): number[] | null => (Array.isArray(v) && v.every((n) => typeof n === 'number') ? (v as number[]) : null);
const numbersOrNull = (v: unknown): (number | null)[] | null =>
	Array.isArray(v) && v.every((n) => n === null || typeof n === 'number') ? (v as (number | null)[]) : null;

/** `session_load`'s answer: the text with why an older copy came back, or the bare text. */
export function loadAnswer(answer: unknown): LoadAnswer {
	if (typeof answer === 'string')
		return {
			text: answer,
			recovered: null,
			historyKey: null,
			historyBytes: null,
			draftBytes: null,
			historyJsonBytes: null,
			draftJsonBytes: null
		};
	const record = answer as {
		text?: unknown;
		recovered?: unknown;
		historyKey?: unknown;
		historyBytes?: unknown;
		draftBytes?: unknown;
		historyJsonBytes?: unknown;
		draftJsonBytes?: unknown;
	} | null;
	const lengths = numbers(record?.historyBytes);
	const key = typeof record?.historyKey === 'string' && lengths ? record.historyKey : null;
	const draftLengths = numbersOrNull(record?.draftBytes);
	const historyJson = numbers(record?.historyJsonBytes);
	const draftJson = numbersOrNull(record?.draftJsonBytes);
	return {
		text: typeof record?.text === 'string' ? record.text : '',
		recovered: typeof record?.recovered === 'string' ? record.recovered : null,
		historyKey: key,
		historyBytes: key === null ? null : lengths,
		draftBytes: key === null ? null : draftLengths,
		historyJsonBytes: key === null || historyJson?.length !== lengths?.length ? null : historyJson,
		draftJsonBytes: key === null || draftLengths === null || draftJson?.length !== draftLengths.length ? null : draftJson
	};
}

/** The stored text with its histories, as `session_load` answers it whole. */
export async function loadWholeText(): Promise<string | null> {
	const answer = loadAnswer(await invoke<unknown>('session_load', { withStatus: true }));
	return answer.text === '' ? null : answer.text;
}

/** A restored terminal's agent, and the agent session it may resume. */
export interface RestoredAgent {
	agent: Agent | null;
	agentSessionId: string | null;
}

/** A stored session's agent as the page takes it, with the id only while it can be resumed. */
export async function restoredAgent(s: StoredSession): Promise<RestoredAgent> {
	const agent = isAgentName(s.agent) ? s.agent : null;
	const resolved = agent ? await resolveAgentSession({ ...s, agent }) : null;
	return { agent, agentSessionId: resolved?.agent === agent ? resolved.sessionId : null };
}

/**
 * The agent session a restored terminal may resume: a codex id as stored, a claude or grok one
 * only while the agent's own files still know it; null otherwise (the terminal starts plain).
 */
export async function resolveAgentSession(s: StoredSession): Promise<AgentSession | null> {
	if (!s.agent || !isAgentSessionId(s.agentSessionId)) return null;
	if (s.agent === 'codex') return { agent: 'codex', sessionId: s.agentSessionId };
	try {
		const found = await invoke<AgentSession | null>('pty_resolve_agent_session', {
			agent: s.agent,
			sessionId: s.agentSessionId,
			cwd: s.cwd ?? s.projectRoot
		});
		return found && isAgentName(found.agent) && isAgentSessionId(found.sessionId) ? found : null;
	} catch {
		// A terminal that cannot resume starts plain: that is the answer, not a fault.
		return null;
	}
}
