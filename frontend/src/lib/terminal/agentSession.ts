// The agent session the back end found running in a terminal.
import type { Agent } from '../keys/shortcuts';
import { isAgentName } from './agents';

export interface AgentSession {
	agent: Agent;
	sessionId: string;
}

/** The answer of `pty_agent_session` when it has the expected shape, else null. */
export function parseAgentSession(value: unknown): AgentSession | null {
	if (!value || typeof value !== 'object') return null;
	const { agent, sessionId } = value as Record<string, unknown>;
	return isAgentName(agent) && typeof sessionId === 'string' ? { agent, sessionId } : null;
}
