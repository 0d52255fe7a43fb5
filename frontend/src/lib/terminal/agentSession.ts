// The agent session the back end found running in a terminal.
import type { Agent } from '../keys/shortcuts';
import { isAgentName } from './agents';

export interface AgentSession {
	agent: Agent;
	sessionId: string;
	/** The folder the agent works in as its own files name it (a subfolder of the terminal's, say). */
	cwd?: string;
}

const MAX_PATH = 4096;

/** The answer of `pty_agent_session` when it has the expected shape, else null; a folder that is not absolute is left out. */
export function parseAgentSession(value: unknown): AgentSession | null {
	if (!value || typeof value !== 'object') return null;
	const { agent, sessionId, cwd } = value as Record<string, unknown>;
	if (!isAgentName(agent) || typeof sessionId !== 'string') return null;
	const folder = typeof cwd === 'string' && cwd.startsWith('/') && cwd.length <= MAX_PATH && !cwd.includes('\0') ? cwd : null;
	return folder ? { agent, sessionId, cwd: folder } : { agent, sessionId };
}
