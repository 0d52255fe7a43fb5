import { describe, expect, test } from 'vitest';
import { RecentWrites } from './recentWrites';

describe('RecentWrites', () => {
	test('a path is the page’s own for 1.5 s', () => {
		const w = new RecentWrites();
		w.note('/p/a.txt', 1000);
		expect(w.isOwn('/p/a.txt', 2000)).toBe(true);
		expect(w.isOwn('/p/a.txt', 2499)).toBe(true);
		expect(w.isOwn('/p/a.txt', 2500)).toBe(false);
		expect(w.isOwn('/p/b.txt', 1000)).toBe(false);
	});

	test('a rename notes both paths', () => {
		const w = new RecentWrites();
		w.note(['/p/old', '/p/new'], 5);
		expect(w.isOwn('/p/old', 6) && w.isOwn('/p/new', 6)).toBe(true);
	});

	test('notes before and after the write, also when it fails', async () => {
		const w = new RecentWrites();
		const before = Date.now();
		await expect(
			w.around('/p/a', async () => {
				expect(w.noted('/p/a')).toBeGreaterThanOrEqual(before);
				throw 'denied';
			})
		).rejects.toBe('denied');
		expect(w.isOwn('/p/a')).toBe(true);
	});

	test('prune forgets notes older than 10 s', () => {
		const w = new RecentWrites();
		w.note('/old', 0);
		w.note('/new', 5000);
		w.prune(10_001);
		expect(w.noted('/old')).toBeUndefined();
		expect(w.noted('/new')).toBe(5000);
		expect(w.size).toBe(1);
	});
});
