import { afterEach, beforeEach, expect, test } from 'vitest';
import { RecentWrites } from '../files/recentWrites';
import { installFakeBridge, type FakeBridge } from '../ipc/fake';
import { writeFileContents } from './fileSave';

let bridge: FakeBridge;
let restore: () => void;

beforeEach(() => ({ bridge, restore } = installFakeBridge()));
afterEach(() => restore());

const writer = (recentWrites: RecentWrites) => ({ recentWrites, rootFor: (path: string) => path.slice(0, path.lastIndexOf('/')) });

test('a write goes to its project root and counts as the page own', async () => {
	bridge.resolve('write_file', null);
	const recent = new RecentWrites();
	await writeFileContents(writer(recent), '/p/a.txt', 'text');
	expect(bridge.callsOf('write_file')).toEqual([{ path: '/p/a.txt', root: '/p', contents: 'text', fingerprint: true }]);
	expect(recent.isOwn('/p/a.txt')).toBe(true);
});

test('a refused write rejects with the error string and is still noted', async () => {
	bridge.reject('write_file', 'outside-root');
	const recent = new RecentWrites();
	await expect(writeFileContents(writer(recent), '/p/a.txt', 'text')).rejects.toBe('outside-root');
	expect(recent.isOwn('/p/a.txt')).toBe(true);
});
