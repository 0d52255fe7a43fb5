import { describe, expect, test } from 'vitest';
import type { SessionRecord, TabRecord } from '../projects/types';
import { utf8Length } from '../text/utf8';
import { MAX_DRAFT_BYTES, buildSessionPayload, cutHistory, validateSessionPayload, wellFormed, type PayloadProject } from './payload';

const UUID = '0123abcd-4567-89ab-CDEF-0123456789ab';

function project(id: number, root: string, sessions: Partial<SessionRecord>[] = []): PayloadProject {
	return {
		id,
		root,
		sessions: sessions.map((s, i) => ({
			id: id * 100 + i,
			name: `shell ${i + 1}`,
			cwd: root,
			startCmd: null,
			agent: null,
			agentSessionId: null,
			status: 'idle',
			unseen: false,
			...s
		})),
		activeSession: sessions.length ? id * 100 : null
	};
}

const tab = (path: string | null, dirty = false): TabRecord => ({
	id: path ?? 'untitled:1',
	path,
	name: path?.split('/').pop() ?? 'untitled 1',
	dirty,
	conflict: false,
	preview: null
});

describe('cutHistory', () => {
	const emoji = '😀'; // four bytes in UTF-8
	test.each([
		{ name: 'a short history stays whole', text: 'abc', limit: 10, want: 'abc' },
		{ name: 'the last bytes are kept', text: 'abcdefgh', limit: 3, want: 'fgh' },
		// Cut just after the first byte of the emoji: three bytes of it decode as one U+FFFD.
		{ name: 'a cut after the first byte of a character gives one U+FFFD', text: `a${emoji}bc`, limit: 5, want: '\uFFFDbc' },
		// After its second byte the two bytes left decode as U+FFFD (3 bytes), too many: it goes.
		{ name: 'a cut after the second byte starts at the next character', text: `a${emoji}bc`, limit: 4, want: 'bc' },
		{ name: 'a cut after the third byte starts at the next character', text: `a${emoji}bc`, limit: 3, want: 'bc' }
	])('$name', ({ text, limit, want }) => expect(cutHistory(text, limit)).toBe(want));

	test('lone surrogates become U+FFFD', () => {
		expect(wellFormed('a\uD800b\uDC00')).toBe('a\uFFFDb\uFFFD');
	});

	test.each([
		['', 'empty'],
		['plain ascii\n', 'one byte each'],
		['é\u07ff', 'two bytes each'],
		['\u0800€\uffff', 'three bytes each'],
		['😀a😀', 'pairs, four bytes each'],
		['a\uD800b', 'a lone high surrogate'],
		['a\uDC00b', 'a lone low surrogate'],
		['ab\uD83D', 'a high surrogate at the end'],
		['\uDE00\uD83D', 'a pair in the wrong order']
	])('utf8Length counts as the encoder writes: %j (%s)', (text) => {
		expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
	});
});

describe('buildSessionPayload', () => {
	const base = {
		now: 1700000000000,
		tabs: [] as TabRecord[],
		activeTabId: null,
		draftOf: () => null,
		historyOf: () => '',
		layout: { sidebarWidth: 248, termHeight: 1500, termVisible: true, editorCollapsed: false }
	};

	test('holds nothing the back end refuses', () => {
		const p = project(1, '/p', [
			{ name: 'x'.repeat(300), agent: 'claude', agentSessionId: 'not-a-uuid' },
			{ name: 'codex', agent: 'codex', agentSessionId: UUID },
			{ name: 'shell', agentSessionId: UUID }
		]);
		const { payload } = buildSessionPayload({ ...base, projects: [p], activeProjectId: 1 });
		expect(payload.layout.termHeight).toBe(1200);
		expect(payload.sessions.map((s) => [s.name.length, s.agentSessionId, s.active])).toEqual([
			[256, null, true],
			[5, UUID, false],
			[5, null, false]
		]);
		expect(validateSessionPayload(JSON.stringify(payload))).not.toBeNull();
	});

	test.each([
		{
			name: 'an agent in a subfolder resumes there',
			s: { agent: 'claude' as const, agentSessionId: UUID, agentCwd: '/p/pkg/sub' },
			want: '/p/pkg/sub'
		},
		{ name: "an agent in the terminal's folder", s: { agent: 'claude' as const, agentSessionId: UUID }, want: '/p' },
		// Nothing to resume: the terminal starts where it started.
		{ name: 'an agent without a session', s: { agent: 'claude' as const, agentCwd: '/p/pkg/sub' }, want: '/p' }
	])('stores the folder a session comes back in: $name', ({ s, want }) => {
		const { payload } = buildSessionPayload({ ...base, projects: [project(1, '/p', [s])], activeProjectId: 1 });
		expect(payload.sessions[0].cwd).toBe(want);
	});

	test.each([
		{ what: 'projects', projects: 33, perProject: 0, tabs: 0, want: { projects: 32, tabs: 0, sessions: 0 } },
		{ what: 'tabs', projects: 1, perProject: 0, tabs: 41, want: { projects: 1, tabs: 40, sessions: 0 } },
		// 33 projects of 3 sessions: the sessions of the first 32 projects, cut to 64.
		{ what: 'sessions', projects: 33, perProject: 3, tabs: 0, want: { projects: 32, tabs: 0, sessions: 64 } }
	])('keeps the first of too many $what', ({ projects, perProject, tabs, want }) => {
		const records = Array.from({ length: projects }, (_, i) =>
			project(
				i + 1,
				`/p${i}`,
				Array.from({ length: perProject }, () => ({}))
			)
		);
		const tabRecords = Array.from({ length: tabs }, (_, i) => tab(`/p0/f${i}`));
		const { payload } = buildSessionPayload({
			...base,
			projects: records,
			activeProjectId: projects,
			tabs: tabRecords,
			activeTabId: tabRecords.at(-1)?.id ?? null
		});
		expect({ projects: payload.projects.length, tabs: payload.tabs.length, sessions: payload.sessions.length }).toEqual(want);
		// The active project or tab beyond the cut is stored as none.
		expect(payload.activeProject).toBe(projects > 32 ? null : '/p0');
		expect(payload.activeTab).toBeNull();
		expect(payload.sessions.at(-1)?.projectRoot ?? null).toBe(perProject ? '/p21' : null);
		expect(validateSessionPayload(JSON.stringify(payload))).not.toBeNull();
	});

	test.each([
		{ layout: { sidebarWidth: 10, termHeight: 1500, termVisible: false, editorCollapsed: true }, want: [120, 1200] },
		{ layout: { sidebarWidth: 9000, termHeight: 20, termVisible: true, editorCollapsed: false }, want: [800, 80] },
		{ layout: { sidebarWidth: 300, termHeight: 400, termVisible: true, editorCollapsed: false }, want: [300, 400] }
	])('clamps the layout into its stored range: $layout', ({ layout, want }) => {
		const { payload } = buildSessionPayload({ ...base, layout, projects: [], activeProjectId: null });
		expect([payload.layout.sidebarWidth, payload.layout.termHeight]).toEqual(want);
		expect([payload.layout.termVisible, payload.layout.editorCollapsed]).toEqual([layout.termVisible, layout.editorCollapsed]);
	});

	test('a 300,000-byte history is stored as its last 240,000 bytes', () => {
		const p = project(1, '/p', [{}]);
		const history = '€'.repeat(100_000); // three bytes each
		const { payload } = buildSessionPayload({ ...base, projects: [p], activeProjectId: 1, historyOf: () => history });
		expect(payload.sessions[0].history).toBe('€'.repeat(80_000));
	});

	test('a tab with edits stores what they were made over and whether it is in conflict', () => {
		const print = { size: 4, mtime: 1700000000123, digest: '0123456789abcdef' };
		const edited = tab('/p/edited.txt', true);
		const theirs = { ...tab('/p/theirs.txt', true), conflict: true };
		// Its draft stays in the store and is not sent: its base still is.
		const kept = tab('/p/kept.txt', true);
		const unknown = tab('/p/unknown.txt', true);
		const clean = tab('/p/clean.txt');
		const { payload } = buildSessionPayload({
			...base,
			projects: [project(1, '/p')],
			activeProjectId: 1,
			tabs: [edited, theirs, kept, unknown, clean],
			draftOf: (t) => (t === kept ? null : 'mine'),
			baseOf: (t) => (t === unknown ? null : print)
		});
		expect(payload.tabs).toEqual([
			{ path: '/p/edited.txt', draft: 'mine', base: print },
			{ path: '/p/theirs.txt', draft: 'mine', base: print, conflict: true },
			{ path: '/p/kept.txt', draft: null, base: print },
			{ path: '/p/unknown.txt', draft: 'mine' },
			{ path: '/p/clean.txt', draft: null }
		]);
		expect(validateSessionPayload(JSON.stringify(payload))?.tabs).toEqual(payload.tabs);
	});

	test('a draft over the limit is left out and named; the tab stays', () => {
		const big = tab('/p/big.txt', true);
		const small = tab('/p/small.txt', true);
		const { payload, oversizedDrafts } = buildSessionPayload({
			...base,
			projects: [project(1, '/p')],
			activeProjectId: 1,
			tabs: [big, small, tab(null, true)],
			activeTabId: small.id,
			draftOf: (t) => (t === big ? 'x'.repeat(MAX_DRAFT_BYTES + 1) : 'edited'),
			baseOf: () => null
		});
		expect(oversizedDrafts).toEqual([{ id: '/p/big.txt', path: '/p/big.txt', name: 'big.txt' }]);
		expect(payload.tabs).toEqual([
			{ path: '/p/big.txt', draft: null },
			{ path: '/p/small.txt', draft: 'edited' }
		]);
		expect(payload.activeTab).toBe('/p/small.txt');
	});
});

describe('validateSessionPayload', () => {
	const good = {
		version: 1,
		savedAt: 5,
		projects: ['/p'],
		activeProject: '/p',
		tabs: [{ path: '/p/a', draft: null }],
		activeTab: '/p/a',
		sessions: [{ projectRoot: '/p', name: 'claude', cwd: null, agent: 'claude', agentSessionId: UUID, history: '' }],
		layout: { sidebarWidth: 300 }
	};
	const edit = (change: (v: Record<string, any>) => void) => {
		const v = structuredClone(good) as Record<string, any>;
		change(v);
		return JSON.stringify(v);
	};

	test('a good payload comes back normalised', () => {
		expect(validateSessionPayload(JSON.stringify(good))).toEqual({
			...good,
			sessions: [{ ...good.sessions[0], active: false }]
		});
	});

	const print = { size: 3, mtime: 1700000000000, digest: 'ffffffff00000000' };
	test.each([
		{
			name: 'without base or conflict, as stored before drafts kept them',
			tab: { path: '/p/a', draft: 'x' },
			want: { path: '/p/a', draft: 'x' }
		},
		{ name: 'a base', tab: { path: '/p/a', draft: 'x', base: print }, want: { path: '/p/a', draft: 'x', base: print } },
		{
			name: 'a base of no text, at time 0',
			tab: { path: '/p/a', draft: '', base: { ...print, size: 0, mtime: 0 } },
			want: { path: '/p/a', draft: '', base: { ...print, size: 0, mtime: 0 } }
		},
		{
			name: 'a base with an unknown key',
			tab: { path: '/p/a', draft: 'x', base: { ...print, ino: 4 } },
			want: { path: '/p/a', draft: 'x', base: print }
		},
		{
			name: 'a conflict',
			tab: { path: '/p/a', draft: 'x', base: print, conflict: true },
			want: { path: '/p/a', draft: 'x', base: print, conflict: true }
		},
		{
			name: 'base null and conflict false',
			tab: { path: '/p/a', draft: 'x', base: null, conflict: false },
			want: { path: '/p/a', draft: 'x' }
		}
	])('a tab $name is taken', ({ tab, want }) => {
		expect(validateSessionPayload(edit((v) => (v.tabs = [tab])))?.tabs).toEqual([want]);
	});

	test.each([
		{ name: 'not JSON', text: '{' },
		{ name: 'an array', text: '[]' },
		{ name: 'version 2', text: edit((v) => (v.version = 2)) },
		{ name: 'a relative project', text: edit((v) => (v.projects = ['p'])) },
		{ name: 'an active project not listed', text: edit((v) => (v.activeProject = '/q')) },
		{ name: 'a missing active project', text: edit((v) => delete v.activeProject) },
		{ name: 'a sidebar too wide', text: edit((v) => (v.layout.sidebarWidth = 801)) },
		{ name: 'a terminal too short', text: edit((v) => (v.layout.termHeight = 79)) },
		{ name: 'an active tab not open', text: edit((v) => (v.activeTab = '/p/b')) },
		{ name: 'a tab without its draft key', text: edit((v) => delete v.tabs[0].draft) },
		{ name: 'an unknown agent', text: edit((v) => (v.sessions[0].agent = 'gemini')) },
		{ name: 'a session id without an agent', text: edit((v) => (v.sessions[0].agent = null)) },
		{ name: 'a session of an unlisted project', text: edit((v) => (v.sessions[0].projectRoot = '/q')) },
		{ name: 'an empty session name', text: edit((v) => (v.sessions[0].name = '')) },
		{ name: 'a session without cwd', text: edit((v) => delete v.sessions[0].cwd) },
		{ name: 'a history over the limit', text: edit((v) => (v.sessions[0].history = 'x'.repeat(240_001))) },
		{ name: 'a base that is text', text: edit((v) => (v.tabs[0].base = 'ffffffff00000000')) },
		{ name: 'a base without its digest', text: edit((v) => (v.tabs[0].base = { size: 1, mtime: 1 })) },
		{ name: 'a base digest in upper case', text: edit((v) => (v.tabs[0].base = { ...print, digest: 'FFFFFFFF00000000' })) },
		{ name: 'a base digest too short', text: edit((v) => (v.tabs[0].base = { ...print, digest: 'ffff' })) },
		{ name: 'a base size over the read limit', text: edit((v) => (v.tabs[0].base = { ...print, size: 12_582_913 })) },
		{ name: 'a negative base time', text: edit((v) => (v.tabs[0].base = { ...print, mtime: -1 })) },
		{ name: 'a fractional base size', text: edit((v) => (v.tabs[0].base = { ...print, size: 1.5 })) },
		{ name: 'a conflict that is text', text: edit((v) => (v.tabs[0].conflict = 'yes')) },
		{ name: 'a conflict that is null', text: edit((v) => (v.tabs[0].conflict = null)) }
	])('refuses $name', ({ text }) => expect(validateSessionPayload(text)).toBeNull());
});
