import { describe, expect, test } from 'vitest';
import { salvageSessionPayload } from './salvage';

const UUID = '0123abcd-4567-89ab-cdef-0123456789ab';

describe('salvageSessionPayload', () => {
	test.each([
		{ name: 'text that is not JSON', text: '{"version":1,' },
		{ name: 'an array', text: '[1,2]' },
		{ name: 'a number', text: '7' }
	])('gives nothing for $name', ({ text }) => expect(salvageSessionPayload(text)).toBeNull());

	test('a newer, over-limit, partly damaged store keeps every entry that passes on its own', () => {
		const projects = ['/a', 'relative', '/a', ...Array.from({ length: 40 }, (_, i) => `/p${i}`)];
		const text = JSON.stringify({
			version: 7,
			savedAt: 'yesterday',
			projects,
			activeProject: '/gone',
			tabs: [
				{ path: '/a/x', draft: 'kept' },
				{ path: 5, draft: 'lost' },
				{ path: '/a/y', draft: 42 },
				...Array.from({ length: 50 }, (_, i) => ({ path: `/a/t${i}`, draft: null }))
			],
			activeTab: '/a/y',
			sessions: [
				{ projectRoot: '/a', name: '', cwd: 'rel', agent: 'claude', agentSessionId: UUID, history: 'x'.repeat(250_000) },
				{ projectRoot: '/nowhere', name: 's', history: '' },
				{ projectRoot: '/a', name: 'g', agent: 'gemini', agentSessionId: UUID, history: 3, active: true }
			],
			layout: { sidebarWidth: 5000, termHeight: 300, termVisible: 'yes', editorCollapsed: true },
			extra: { from: 'a newer version' }
		});
		const got = salvageSessionPayload(text)!;
		expect(got.savedAt).toBe(0);
		expect(got.projects).toHaveLength(32);
		expect(got.projects.slice(0, 2)).toEqual(['/a', '/p0']);
		expect(got.activeProject).toBeNull();
		expect(got.tabs).toHaveLength(40);
		expect(got.tabs.slice(0, 2)).toEqual([
			{ path: '/a/x', draft: 'kept' },
			{ path: '/a/y', draft: null }
		]);
		expect(got.activeTab).toBe('/a/y');
		expect(got.sessions.map((s) => [s.name, s.cwd, s.agent, s.agentSessionId, s.history.length, s.active])).toEqual([
			['shell', null, 'claude', UUID, 240_000, false],
			['g', null, null, null, 0, true]
		]);
		expect(got.layout).toEqual({ termHeight: 300, editorCollapsed: true });
	});
});
