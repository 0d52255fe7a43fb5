import { describe, expect, test } from 'vitest';
import type { SessionPayload, StoredSession } from './payload';
import { TextMemo, payloadText } from './payloadText';

const session = (over: Partial<StoredSession> = {}): StoredSession => ({
	projectRoot: '/p',
	name: 'shell 1',
	cwd: null,
	agent: null,
	agentSessionId: null,
	history: '',
	active: false,
	...over
});

const payload = (over: Partial<SessionPayload> = {}): SessionPayload => ({
	version: 1,
	savedAt: 1700000000000,
	projects: ['/p'],
	activeProject: null,
	tabs: [],
	activeTab: null,
	sessions: [],
	layout: {},
	...over
});

describe('payloadText', () => {
	test.each([
		{ name: 'nothing open', p: payload({ projects: [] }) },
		{
			name: 'tabs, layout and terminals with every kind of field',
			p: payload({
				activeProject: '/p',
				tabs: [{ path: '/p/a "b".ts', draft: 'line\n\ttab\u2028' }, { path: '/p/c', draft: null }],
				activeTab: '/p/c',
				sessions: [
					session({ history: 'ls\n"quoted" \\ back\u0001\u{1F600}', active: true }),
					session({ name: 'claude', cwd: '/p/sub', agent: 'claude', agentSessionId: '0123abcd-4567-89ab-cdef-0123456789ab' })
				],
				layout: { sidebarWidth: 248, termHeight: 280, termVisible: false, editorCollapsed: true }
			})
		}
	])('$name: the same text as encoding the whole payload', ({ p }) => {
		expect(payloadText(p, (h) => JSON.stringify(h))).toBe(JSON.stringify(p));
	});
});

describe('TextMemo', () => {
	test('works a text out once while saves keep using it, and forgets what a save did not use', () => {
		const calls: string[] = [];
		const memo = new TextMemo((t) => (calls.push(t), t.toUpperCase()));
		expect([memo.of('a'), memo.of('b'), memo.of('a')]).toEqual(['A', 'B', 'A']);
		memo.settle();
		expect(memo.of('a')).toBe('A');
		memo.settle();
		// "b" was not used by the last save: it is worked out again.
		expect([memo.of('b'), memo.of('a')]).toEqual(['B', 'A']);
		expect(calls).toEqual(['a', 'b', 'b']);
	});
});
