import { describe, expect, it } from 'vitest';
import { Conversations, type SessionViewMode, shownView } from './conversations.svelte';

type Row = [
	agent: string | null,
	preference: SessionViewMode,
	available: boolean,
	choice: SessionViewMode | undefined,
	shown: SessionViewMode
];

describe('the view a session shows', () => {
	it.each<Row>([
		// Sessions without a conversation show their terminal whatever is preferred or chosen.
		[null, 'conversation', true, undefined, 'terminal'],
		[null, 'conversation', true, 'conversation', 'terminal'],
		['grok', 'conversation', true, undefined, 'terminal'],
		['codex', 'conversation', false, undefined, 'terminal'],
		['claude', 'conversation', false, 'conversation', 'terminal'],
		// A restored agent session follows the preference until the user chooses.
		['claude', 'conversation', true, undefined, 'conversation'],
		['codex', 'terminal', true, undefined, 'terminal'],
		['codex', 'terminal', true, 'conversation', 'conversation'],
		// Started from the launcher: the terminal is chosen for it.
		['codex', 'conversation', true, 'terminal', 'terminal'],
		['claude', 'conversation', true, 'terminal', 'terminal']
	])('%s, prefers %s, available %s, chose %s: %s', (agent, preference, available, choice, shown) => {
		expect(shownView({ agent, preference, available, choice })).toBe(shown);
	});

	it('follows the agent a session runs now and the preference as it changes', () => {
		const agents: Record<number, string | null> = { 1: null, 2: 'codex' };
		const prefs = { sessionView: 'conversation' as SessionViewMode };
		const views = new Conversations(prefs, (id) => agents[id]);
		expect([views.viewMode(1), views.viewMode(2)]).toEqual(['terminal', 'conversation']);
		agents[1] = 'claude';
		prefs.sessionView = 'terminal';
		expect([views.viewMode(1), views.viewMode(2)]).toEqual(['terminal', 'terminal']);
		views.choose(1, 'conversation');
		views.setUnavailable(2, true);
		views.choose(2, 'conversation');
		expect([views.viewMode(1), views.viewMode(2)]).toEqual(['conversation', 'terminal']);
	});

	it('switching back to the terminal hands it the keyboard; switching away does not', async () => {
		const focused: number[] = [];
		const views = new Conversations(
			{ sessionView: 'terminal' },
			() => 'claude',
			(id) => focused.push(id)
		);
		views.toggleViewMode(1);
		await Promise.resolve();
		expect([views.viewMode(1), focused]).toEqual(['conversation', []]);
		views.toggleViewMode(1);
		await Promise.resolve();
		expect([views.viewMode(1), focused]).toEqual(['terminal', [1]]);
	});
});
