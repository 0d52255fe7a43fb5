// What a restored terminal types to take its agent back up where it left off.
import { launcherScript, launcherWithArgs } from '../terminal/agents';
import { isAgentSessionId } from './payload';

/** The command that resumes a saved agent session, or null when there is none to resume. */
export function resumeCommand(agent: string | null, sessionId: string | null): string | null {
	if (!isAgentSessionId(sessionId)) return null;
	switch (agent) {
		case 'claude':
			return launcherWithArgs('claude', `--resume ${sessionId}`);
		case 'codex':
			return launcherWithArgs('codex', `resume ${sessionId}`);
		case 'grok':
			// grok picks its last session up by itself from the folder it starts in.
			return launcherScript('grok');
		default:
			return null;
	}
}
