import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { TabRecord } from '../projects/types';
import { installFakeBridge } from '../ipc/fake';
import { movedPath } from '../files/tabPaths';
import { BATCH_MS, Watcher, type WatcherDeps, type WatchedProject } from './watcher.svelte';

const ROOT = '/p';
/** The tabs' own marks and place, as the list sets them. */
type Marked = { conflict: boolean; gone?: boolean; id: string; path: string | null; name: string };
const tab = (path: string, over: Partial<TabRecord> = {}): TabRecord => ({
	id: path,
	path,
	name: path.slice(path.lastIndexOf('/') + 1),
	dirty: false,
	conflict: false,
	preview: null,
	...over
});

function setup(opts: {
	tabs: TabRecord[];
	disk: Record<string, string>;
	own?: Record<string, string | null>;
	/** What each file held when the page last read it whole or wrote it (the own writes count too). */
	known?: Record<string, string>;
	text?: Record<string, string>;
	refreshTree?: WatcherDeps['refreshTree'];
}) {
	const log: string[] = [];
	const text: Record<string, string> = { ...opts.text };
	for (const t of opts.tabs) if (t.path && !(t.path in text) && !t.preview) text[t.path] = 'old';
	const project: WatchedProject = { root: ROOT };
	const contextItems = [
		{ path: `${ROOT}/.kivo-context/n.md`, kind: 'note' },
		{ path: `${ROOT}/.kivo-context/pic.png`, kind: 'image' }
	];
	let onMessage: (m: unknown) => void = () => {};
	const deps: WatcherDeps = {
		watch: async (_root, cb) => {
			onMessage = cb;
		},
		watchFailed: (root, reason) => log.push(`failed ${root}: ${reason}`),
		readText: async (path) => {
			log.push(`read ${path}`);
			if (!(path in opts.disk)) throw 'No such file or directory (os error 2)';
			return { text: opts.disk[path], base: null };
		},
		readPreview: async (path) => {
			log.push(`preview ${path}`);
			return { mime: 'image/png', base64: 'AA==' };
		},
		tabs: () => opts.tabs,
		textOf: (t) => text[t.id] ?? null,
		replaceText: (t, disk) => {
			text[t.id] = disk.text;
			log.push(`replace ${t.id}`);
		},
		markConflict: (t) => void Object.assign(t, { conflict: true, gone: false }),
		markGone: (t) => void Object.assign(t, { conflict: true, gone: true }),
		clearConflict: (t) => void Object.assign(t, { conflict: false, gone: false }),
		followMove: (from, to) => {
			log.push(`follow ${from} → ${to}`);
			for (const t of opts.tabs) {
				const next = t.path === null ? null : movedPath(t.path, from, to);
				if (next === null) continue;
				// Its document goes along, as the tab list's move takes it.
				if (t.id in text) [text[next], text[t.id]] = [text[t.id], text[next]];
				Object.assign(t as Marked, { id: next, path: next, name: next.slice(next.lastIndexOf('/') + 1) });
			}
		},
		replacePreview: (t) => log.push(`new bytes ${t.id}`),
		onDisk: (path) => opts.known?.[path] ?? opts.own?.[path] ?? undefined,
		isOwn: (path) => opts.own !== undefined && path in opts.own,
		ownBusy: () => false,
		ownSettled: async () => {},
		forgetOldWrites: () => log.push('forget'),
		rootChanged: (root) => log.push(`list dropped ${root}`),
		activeRoot: () => ROOT,
		refreshTree: opts.refreshTree ?? ((dirs) => void log.push(`tree ${[...dirs].sort().join(',')}`)),
		projects: () => [project],
		context: {
			items: () => contextItems,
			add: (_p, paths) => log.push(`context add ${paths.join(',')}`),
			remove: (_p, paths) => log.push(`context remove ${paths.join(',')}`),
			touched: () => log.push('context touched'),
			reloadNote: (_p, path) => log.push(`note ${path}`)
		}
	};
	const watcher = new Watcher(deps);
	void watcher.watchProject(ROOT);
	return { watcher, log, text, send: (m: unknown) => onMessage(m) };
}

const ev = (kind: string, ...paths: string[]) => ({ kind, paths });
const moved = (from: string, to: string) => ({ kind: 'create', paths: [to], movedFrom: from });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('applyWatchBatch on open tabs', () => {
	const rows: {
		name: string;
		tab: TabRecord;
		events: { kind: string; paths: string[]; movedFrom?: string }[];
		disk: Record<string, string>;
		own?: Record<string, string | null>;
		known?: Record<string, string>;
		text?: string;
		want: { conflict: boolean; gone?: boolean; path?: string; text?: string | null; reads: number; log?: string };
	}[] = [
		{
			name: 'a clean tab takes the new text',
			tab: tab('/p/a.ts'),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'new' },
			want: { conflict: false, text: 'new', reads: 1 }
		},
		{
			name: 'a dirty tab turns conflicted and keeps its edits',
			tab: tab('/p/a.ts', { dirty: true }),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'new' },
			text: 'mine',
			want: { conflict: true, text: 'mine', reads: 1 }
		},
		{
			name: 'a removed file marks its clean tab as gone',
			tab: tab('/p/a.ts'),
			events: [ev('remove', '/p/a.ts')],
			disk: {},
			want: { conflict: true, gone: true, text: 'old', reads: 0 }
		},
		// A rename within the project (git mv): its remove, then its create naming where it was.
		{
			name: 'a clean tab follows its file renamed within the project',
			tab: tab('/p/src/walk.rs'),
			events: [ev('remove', '/p/src/walk.rs'), moved('/p/src/walk.rs', '/p/src/walker.rs')],
			disk: { '/p/src/walker.rs': 'old' },
			known: { '/p/src/walker.rs': 'old' },
			want: {
				conflict: false,
				gone: false,
				path: '/p/src/walker.rs',
				text: 'old',
				reads: 1,
				log: 'follow /p/src/walk.rs → /p/src/walker.rs'
			}
		},
		{
			name: 'a dirty tab follows its renamed file and keeps its edits, no conflict',
			tab: tab('/p/src/walk.rs', { dirty: true }),
			events: [ev('remove', '/p/src/walk.rs'), moved('/p/src/walk.rs', '/p/src/walker.rs')],
			disk: { '/p/src/walker.rs': 'old' },
			known: { '/p/src/walker.rs': 'old' },
			text: 'mine',
			want: { conflict: false, gone: false, path: '/p/src/walker.rs', text: 'mine', reads: 1 }
		},
		{
			name: 'a tab whose file went in the batch before gets it back with the rename’s second half',
			tab: tab('/p/a.ts', { conflict: true, gone: true, dirty: true }),
			events: [moved('/p/a.ts', '/p/b.ts')],
			disk: { '/p/b.ts': 'old' },
			known: { '/p/b.ts': 'old' },
			text: 'mine',
			want: { conflict: false, gone: false, path: '/p/b.ts', text: 'mine', reads: 1 }
		},
		{
			name: 'a gone file put back as it was clears the mark',
			tab: tab('/p/a.ts', { conflict: true, gone: true, dirty: true }),
			events: [ev('create', '/p/a.ts')],
			disk: { '/p/a.ts': 'old' },
			known: { '/p/a.ts': 'old' },
			text: 'mine',
			want: { conflict: false, gone: false, text: 'mine', reads: 1 }
		},
		{
			name: 'a gone file put back changed conflicts a dirty tab as changed',
			tab: tab('/p/a.ts', { conflict: true, gone: true, dirty: true }),
			events: [ev('create', '/p/a.ts')],
			disk: { '/p/a.ts': 'theirs' },
			known: { '/p/a.ts': 'old' },
			text: 'mine',
			want: { conflict: true, gone: false, text: 'mine', reads: 1 }
		},
		{
			name: 'removed and made again in one batch is a change',
			tab: tab('/p/a.ts'),
			events: [ev('remove', '/p/a.ts'), ev('create', '/p/a.ts')],
			disk: { '/p/a.ts': 'again' },
			want: { conflict: false, text: 'again', reads: 1 }
		},
		{
			name: 'a preview tab takes new bytes',
			tab: tab('/p/i.png', { preview: { kind: 'image', url: 'blob:x' } }),
			events: [ev('modify', '/p/i.png')],
			disk: {},
			want: { conflict: false, reads: 0, log: 'new bytes /p/i.png' }
		},
		{
			name: 'a removed preview is marked',
			tab: tab('/p/i.png', { preview: { kind: 'image', url: 'blob:x' } }),
			events: [ev('remove', '/p/i.png')],
			disk: {},
			want: { conflict: true, gone: true, reads: 0 }
		},
		{
			name: 'a gone preview put back takes its bytes and stays marked, as changed',
			tab: tab('/p/i.png', { preview: { kind: 'image', url: 'blob:x' }, conflict: true, gone: true }),
			events: [ev('create', '/p/i.png')],
			disk: {},
			want: { conflict: true, gone: false, reads: 0, log: 'new bytes /p/i.png' }
		},
		{
			name: 'the page’s own save changes nothing',
			tab: tab('/p/a.ts'),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'saved' },
			own: { '/p/a.ts': 'saved' },
			text: 'saved',
			want: { conflict: false, text: 'saved', reads: 1 }
		},
		{
			name: 'an outside edit inside the own-write window still reloads',
			tab: tab('/p/a.ts'),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'theirs' },
			own: { '/p/a.ts': 'saved' },
			text: 'saved',
			want: { conflict: false, text: 'theirs', reads: 1 }
		},
		{
			name: 'an outside edit inside the own-write window conflicts a dirty tab',
			tab: tab('/p/a.ts', { dirty: true }),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'theirs' },
			own: { '/p/a.ts': 'saved' },
			text: 'saved+typing',
			want: { conflict: true, text: 'saved+typing', reads: 1 }
		},
		{
			name: 'a dirty tab whose file still holds what it was opened with keeps its edits, no conflict',
			tab: tab('/p/a.ts', { dirty: true }),
			events: [ev('create', '/p/a.ts'), ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'opened' },
			known: { '/p/a.ts': 'opened' },
			text: 'opened+typing',
			want: { conflict: false, text: 'opened+typing', reads: 1 }
		},
		{
			name: 'a dirty tab whose file changed since it was opened conflicts',
			tab: tab('/p/a.ts', { dirty: true }),
			events: [ev('modify', '/p/a.ts')],
			disk: { '/p/a.ts': 'theirs' },
			known: { '/p/a.ts': 'opened' },
			text: 'opened+typing',
			want: { conflict: true, text: 'opened+typing', reads: 1 }
		},
		{
			name: 'an unreadable file conflicts the tab',
			tab: tab('/p/a.ts'),
			events: [ev('modify', '/p/a.ts')],
			disk: {},
			want: { conflict: true, text: 'old', reads: 1 }
		},
		{
			name: 'a change elsewhere reads nothing',
			tab: tab('/p/a.ts'),
			events: [ev('modify', '/p/b.ts')],
			disk: {},
			want: { conflict: false, text: 'old', reads: 0 }
		},
		{
			name: 'an untitled tab is left alone',
			tab: { ...tab('untitled:1'), path: null },
			events: [ev('remove', 'untitled:1')],
			disk: {},
			want: { conflict: false, reads: 0 }
		}
	];
	test.each(rows)('$name', async ({ tab: t, events, disk, own, known, text, want }) => {
		const {
			watcher,
			log,
			text: texts,
			send
		} = setup({ tabs: [t], disk, own, known, text: text === undefined ? undefined : { [t.id]: text } });
		for (const e of events) send(e);
		await watcher.applyWatchBatch();
		expect(t.conflict).toBe(want.conflict);
		if (want.gone !== undefined) expect(t.gone ?? false).toBe(want.gone);
		expect(t.path).toBe(want.path ?? t.path);
		if (want.text !== undefined) expect(texts[t.id] ?? null).toBe(want.text);
		expect(log.filter((l) => l.startsWith('read ')).length).toBe(want.reads);
		if (want.log) expect(log).toContain(want.log);
	});

	test('a tab edited while its file is read turns conflicted instead of losing the edit', async () => {
		const t = tab('/p/a.ts');
		const { watcher, text, send } = setup({ tabs: [t], disk: { '/p/a.ts': 'theirs' } });
		send(ev('modify', '/p/a.ts'));
		const applied = watcher.applyWatchBatch();
		text['/p/a.ts'] = 'typed meanwhile';
		await applied;
		expect(t.conflict).toBe(true);
		expect(text['/p/a.ts']).toBe('typed meanwhile');
	});
});

describe('a conflict the person has answered with their own text', () => {
	test.each([
		{ name: 'the same change told again does not bring it back', disk: 'theirs', known: 'opened', conflict: false },
		{ name: 'another change on disk does', disk: 'theirs again', known: 'opened', conflict: true },
		{ name: 'the same text once the page has written its own is a new change', disk: 'theirs', known: 'mine saved', conflict: true }
	])('$name', async ({ disk, known, conflict }) => {
		const t = tab('/p/a.ts', { dirty: true });
		const files: Record<string, string> = { '/p/a.ts': 'theirs' };
		const knownTexts: Record<string, string> = { '/p/a.ts': 'opened' };
		const { watcher, send } = setup({ tabs: [t], disk: files, known: knownTexts, text: { '/p/a.ts': 'mine' } });
		send(ev('modify', '/p/a.ts'));
		await watcher.applyWatchBatch();
		expect(t.conflict).toBe(true);
		// "Keep mine".
		Object.assign(t, { conflict: false });
		files['/p/a.ts'] = disk;
		knownTexts['/p/a.ts'] = known;
		send(ev('modify', '/p/a.ts'));
		await watcher.applyWatchBatch();
		expect(t.conflict).toBe(conflict);
	});
});

describe('batching', () => {
	test('events within 150 ms of the first make one batch; a later one opens the next', async () => {
		const t = tab('/p/a.ts');
		const { watcher, log, send } = setup({ tabs: [t], disk: { '/p/a.ts': 'new' } });
		send(ev('modify', '/p/a.ts'));
		await vi.advanceTimersByTimeAsync(100);
		send(ev('modify', '/p/a.ts'));
		send(ev('create', '/p/src/x.ts'));
		await vi.advanceTimersByTimeAsync(BATCH_MS - 100);
		expect(watcher.batches).toBe(1);
		expect(log.filter((l) => l.startsWith('read '))).toEqual(['read /p/a.ts']);
		expect(log).toContain('tree /p,/p/src');
		expect(log).toContain('list dropped /p');
		send(ev('modify', '/p/a.ts'));
		await vi.advanceTimersByTimeAsync(BATCH_MS);
		expect(watcher.batches).toBe(2);
	});

	test('batches while the tree is still listing refresh it once more afterwards, with all their folders', async () => {
		const listings: { dirs: string[]; done: () => void }[] = [];
		const refreshTree = (dirs: ReadonlySet<string>) => new Promise<void>((done) => listings.push({ dirs: [...dirs].sort(), done }));
		const { watcher, send } = setup({ tabs: [], disk: {}, refreshTree });
		for (const path of ['/p/a/1.ts', '/p/b/2.ts', '/p/c/3.ts']) {
			send(ev('modify', path));
			await vi.advanceTimersByTimeAsync(BATCH_MS);
		}
		expect(watcher.batches).toBe(3);
		expect(listings.map((l) => l.dirs)).toEqual([['/p/a']]);
		listings[0].done();
		await vi.advanceTimersByTimeAsync(0);
		expect(listings.map((l) => l.dirs)).toEqual([['/p/a'], ['/p/b', '/p/c']]);
		listings[1].done();
		await vi.advanceTimersByTimeAsync(0);
		// Nothing came in meanwhile: no further listing; the next batch lists at once.
		expect(listings).toHaveLength(2);
		send(ev('modify', '/p/d/4.ts'));
		await vi.advanceTimersByTimeAsync(BATCH_MS);
		expect(listings.map((l) => l.dirs)).toEqual([['/p/a'], ['/p/b', '/p/c'], ['/p/d']]);
	});

	test('a tree refresh that fails is logged and the next batch refreshes again', async () => {
		const { bridge, restore } = installFakeBridge();
		bridge.resolve('frontend_log', null);
		try {
			const listed: string[][] = [];
			const refreshTree = async (dirs: ReadonlySet<string>) => {
				listed.push([...dirs]);
				if (listed.length === 1) throw 'Permission denied (os error 13)';
			};
			const { send } = setup({ tabs: [], disk: {}, refreshTree });
			send(ev('modify', '/p/a/1.ts'));
			await vi.advanceTimersByTimeAsync(BATCH_MS);
			expect(bridge.callsOf('frontend_log')).toEqual([
				{ level: 'error', message: 'tree refresh after changes on disk: Permission denied (os error 13)' }
			]);
			send(ev('modify', '/p/b/2.ts'));
			await vi.advanceTimersByTimeAsync(BATCH_MS);
			expect(listed).toEqual([['/p/a'], ['/p/b']]);
		} finally {
			restore();
		}
	});

	test('malformed messages are ignored', async () => {
		const { watcher, send } = setup({ tabs: [], disk: {} });
		send(null);
		send({ kind: 'modify' });
		send({ kind: 'modify', paths: [] });
		await vi.advanceTimersByTimeAsync(BATCH_MS * 2);
		expect(watcher.batches).toBe(0);
	});
});

describe('context lists', () => {
	test('new files directly in the context folder join; removed items go; changed notes reload', async () => {
		const { watcher, log, send } = setup({ tabs: [], disk: {} });
		send(ev('create', '/p/.kivo-context/new.png', '/p/.kivo-context/sub/deep.png', '/p/.kivo-context/n.md'));
		send(ev('remove', '/p/.kivo-context/pic.png'));
		send(ev('modify', '/p/.kivo-context/n.md'));
		await watcher.applyWatchBatch();
		expect(log).toContain('context add /p/.kivo-context/new.png');
		expect(log).toContain('context remove /p/.kivo-context/pic.png');
		expect(log).toContain('context touched');
		expect(log).toContain('note /p/.kivo-context/n.md');
	});
});

test('a root that cannot be watched is named with the reason', async () => {
	vi.useRealTimers();
	const log: string[] = [];
	const watcher = new Watcher({
		watch: async () => {
			throw 'No such file or directory (os error 2)';
		},
		watchFailed: (root: string, reason: string) => log.push(`${root}: ${reason}`)
	} as unknown as WatcherDeps);
	await watcher.watchProject('/gone');
	expect(log).toEqual(['/gone: No such file or directory (os error 2)']);
});
