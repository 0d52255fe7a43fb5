import { describe, expect, test } from 'vitest';
import { BatchBuilder, summarize, type WatchEvent } from './watchBatch';

const R = '/w/app';
const ev = (kind: WatchEvent['kind'], ...paths: string[]): WatchEvent => ({ root: R, kind, paths });

describe('summarize', () => {
	const rows: { name: string; batch: WatchEvent[]; changed: string[]; removed: string[]; dirs: string[] }[] = [
		{
			name: 'removed and created again counts as changed, in either order',
			batch: [ev('remove', `${R}/a.ts`), ev('create', `${R}/a.ts`), ev('modify', `${R}/b.ts`), ev('remove', `${R}/b.ts`)],
			changed: [`${R}/a.ts`, `${R}/b.ts`],
			removed: [],
			dirs: [R]
		},
		{
			name: 'a removal alone stays removed; folders once each',
			batch: [ev('remove', `${R}/x/old.ts`), ev('modify', `${R}/x/new.ts`, `${R}/y/z.ts`), ev('modify', `${R}/x/new.ts`)],
			changed: [`${R}/x/new.ts`, `${R}/y/z.ts`],
			removed: [`${R}/x/old.ts`],
			dirs: [`${R}/x`, `${R}/y`]
		},
		{ name: 'a path at the top has no folder', batch: [ev('modify', '/top')], changed: ['/top'], removed: [], dirs: [] }
	];
	test.each(rows)('$name', ({ batch, changed, removed, dirs }) => {
		const s = summarize(batch);
		expect([...s.changed].sort()).toEqual(changed);
		expect([...s.removed]).toEqual(removed);
		expect([...s.dirs].sort()).toEqual(dirs);
	});

	test('a builder hands each batch once and starts empty again', () => {
		const builder = new BatchBuilder();
		builder.add(ev('create', `${R}/.kivo-context/n.md`));
		builder.add(ev('remove', `${R}/gone.ts`));
		expect(builder.size).toBe(2);
		const first = builder.take();
		expect(first.created.get(R)).toEqual([`${R}/.kivo-context/n.md`]);
		expect([...first.removed]).toEqual([`${R}/gone.ts`]);
		expect(builder.size).toBe(0);
		builder.add(ev('create', `${R}/gone.ts`));
		const second = builder.take();
		expect([...second.changed]).toEqual([`${R}/gone.ts`]);
		expect([...second.removed]).toEqual([]);
		expect(second.created.get(R)).toEqual([`${R}/gone.ts`]);
	});
});
