import { describe, expect, test } from 'vitest';
import { Preferences } from './preferences.svelte';
import {
	parseConvMirror,
	parseEditorCollapsed,
	parseFontSize,
	parseLang,
	parseProjects,
	parseResumeAgents,
	parseSessionView,
	parseTheme,
	parseWorkspace,
	readRaw,
	readStartPrefs,
	writeRaw,
	type PrefStore
} from './prefs';

class MapStore implements PrefStore {
	map = new Map<string, string>();
	constructor(entries: Record<string, string> = {}) {
		for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
	}
	getItem(key: string) {
		return this.map.get(key) ?? null;
	}
	setItem(key: string, value: string) {
		this.map.set(key, value);
	}
}

const refusing: PrefStore = {
	getItem: () => {
		throw new Error('SecurityError');
	},
	setItem: () => {
		throw new Error('QuotaExceededError');
	}
};

describe('validators', () => {
	const rows: { name: string; parse: (raw: string | null) => unknown; raw: string | null; want: unknown }[] = [
		{ name: 'theme zenith', parse: parseTheme, raw: 'zenith', want: 'zenith' },
		{ name: 'theme glass', parse: parseTheme, raw: 'glass', want: 'glass' },
		{ name: 'theme in capitals is the default', parse: parseTheme, raw: 'Zenith', want: 'glass' },
		{ name: 'theme unknown is the default', parse: parseTheme, raw: 'light', want: 'glass' },
		{ name: 'theme absent is the default', parse: parseTheme, raw: null, want: 'glass' },
		{ name: 'lang cs', parse: parseLang, raw: 'cs', want: 'cs' },
		{ name: 'lang unknown is English', parse: parseLang, raw: 'de', want: 'en' },
		{ name: 'lang absent is English', parse: parseLang, raw: null, want: 'en' },
		{ name: 'font size 9 is taken', parse: parseFontSize, raw: '9', want: 9 },
		{ name: 'font size 22 is taken', parse: parseFontSize, raw: '22', want: 22 },
		{ name: 'font size 14.5 is taken', parse: parseFontSize, raw: '14.5', want: 14.5 },
		{ name: 'font size 8 is too small', parse: parseFontSize, raw: '8', want: 13 },
		{ name: 'font size 23 is too large', parse: parseFontSize, raw: '23', want: 13 },
		{ name: 'font size abc is no number', parse: parseFontSize, raw: 'abc', want: 13 },
		{ name: 'font size empty is no number', parse: parseFontSize, raw: '', want: 13 },
		{ name: 'font size 1e1 is no decimal', parse: parseFontSize, raw: '1e1', want: 13 },
		{ name: 'font size absent', parse: parseFontSize, raw: null, want: 13 },
		{ name: 'resume "0" turns it off', parse: parseResumeAgents, raw: '0', want: false },
		{ name: 'resume "false" keeps it on', parse: parseResumeAgents, raw: 'false', want: true },
		{ name: 'resume absent is on', parse: parseResumeAgents, raw: null, want: true },
		{ name: 'session view conversation', parse: parseSessionView, raw: 'conversation', want: 'conversation' },
		{ name: 'session view unknown is terminal', parse: parseSessionView, raw: 'Conversation', want: 'terminal' },
		{ name: 'session view absent is terminal', parse: parseSessionView, raw: null, want: 'terminal' },
		{ name: 'mirror "1" is on', parse: parseConvMirror, raw: '1', want: true },
		{ name: 'mirror "true" stays off', parse: parseConvMirror, raw: 'true', want: false },
		{ name: 'mirror absent is off', parse: parseConvMirror, raw: null, want: false },
		{ name: 'editor collapsed "1"', parse: parseEditorCollapsed, raw: '1', want: true },
		{ name: 'editor collapsed "0"', parse: parseEditorCollapsed, raw: '0', want: false },
		{ name: 'editor collapsed other is expanded', parse: parseEditorCollapsed, raw: 'yes', want: false },
		{ name: 'editor collapsed absent is undecided', parse: parseEditorCollapsed, raw: null, want: null },
		{ name: 'projects', parse: parseProjects, raw: '{"roots":["/a","/b"],"active":"/b"}', want: { roots: ['/a', '/b'], active: '/b' } },
		{ name: 'projects unreadable JSON', parse: parseProjects, raw: '{"roots":', want: { roots: [], active: null } },
		{ name: 'projects without roots', parse: parseProjects, raw: '{"active":"/a"}', want: { roots: [], active: null } },
		{ name: 'projects roots not a list', parse: parseProjects, raw: '{"roots":"/a"}', want: { roots: [], active: null } },
		{
			name: 'projects drop relative and odd roots',
			parse: parseProjects,
			raw: '{"roots":["/a","b",3,null],"active":7}',
			want: { roots: ['/a'], active: null }
		},
		{ name: 'projects a JSON list', parse: parseProjects, raw: '["/a"]', want: { roots: [], active: null } },
		{ name: 'workspace absolute', parse: parseWorkspace, raw: '/home/u/p', want: '/home/u/p' },
		{ name: 'workspace relative', parse: parseWorkspace, raw: 'p', want: null },
		{ name: 'workspace empty', parse: parseWorkspace, raw: '', want: null }
	];
	test.each(rows)('$name', ({ parse, raw, want }) => expect(parse(raw)).toEqual(want));
});

describe('storage', () => {
	test('a storage that refuses reads gives every default', () => {
		expect(readStartPrefs(refusing)).toEqual({
			theme: 'glass',
			lang: 'en',
			fontSize: 13,
			resumeAgents: true,
			sessionView: 'terminal',
			convMirror: false,
			editorCollapsed: null
		});
		expect(readRaw(null, 'kivo:theme')).toBeNull();
	});

	test('a storage that refuses writes loses the value and nothing else', () => {
		expect(() => writeRaw(refusing, 'kivo:theme', 'zenith')).not.toThrow();
	});

	test('preferences are read once at start and written on every change', () => {
		const store = new MapStore({ 'kivo:theme': 'zenith', 'kivo:lang': 'cs', 'kivo:termFontSize': '8' });
		const prefs = new Preferences(store);
		expect(prefs.theme).toBe('zenith');
		expect(prefs.lang).toBe('cs');
		expect(prefs.fontSize).toBe(13);
		expect(prefs.storedEditorCollapsed).toBeNull();

		store.setItem('kivo:theme', 'glass');
		expect(prefs.theme).toBe('zenith');

		prefs.theme = 'glass';
		prefs.fontSize = 22;
		prefs.resumeAgents = false;
		prefs.convMirror = true;
		prefs.sessionView = 'conversation';
		prefs.storeEditorCollapsed(true);
		expect(Object.fromEntries(store.map)).toEqual({
			'kivo:theme': 'glass',
			'kivo:lang': 'cs',
			'kivo:termFontSize': '22',
			'kivo:resumeAgents': '0',
			'kivo:convMirror': '1',
			'kivo:sessionView': 'conversation',
			'kivo:editorCollapsed': '1'
		});
	});

	test('a font size is held within its range', () => {
		const store = new MapStore();
		const prefs = new Preferences(store);
		prefs.fontSize = 30;
		expect(prefs.fontSize).toBe(22);
		prefs.fontSize = Number.NaN;
		expect(prefs.fontSize).toBe(22);
		expect(store.getItem('kivo:termFontSize')).toBe('22');
	});
});

describe('writing back', () => {
	test('the values read at start are written back unchanged; bad ones as their defaults', () => {
		const store = new MapStore({ 'kivo:theme': 'zenith', 'kivo:termFontSize': '8', 'kivo:resumeAgents': 'false' });
		new Preferences(store).writeBack();
		expect(Object.fromEntries(store.map)).toEqual({
			'kivo:theme': 'zenith',
			'kivo:lang': 'en',
			'kivo:termFontSize': '13',
			'kivo:resumeAgents': '1',
			'kivo:sessionView': 'terminal',
			'kivo:convMirror': '0'
		});
	});
});
