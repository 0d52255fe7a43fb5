import { expect, test } from 'vitest';
import type { SessionRecord } from '../projects/types';
import { ChipRename } from './chipRename.svelte';

test('renaming: blanks keep the old name, Escape changes nothing', () => {
	const s: SessionRecord = {
		id: 1,
		name: 'shell 1',
		cwd: '/p',
		startCmd: null,
		agent: null,
		agentSessionId: null,
		status: 'idle',
		unseen: false
	};
	const rename = new ChipRename((id, name) => {
		if (id === s.id) s.name = name;
	});
	rename.start(s);
	rename.edit('   ');
	rename.commit();
	expect(s.name).toBe('shell 1');
	rename.start(s);
	rename.edit('build');
	rename.cancel();
	expect(s.name).toBe('shell 1');
	rename.start(s);
	rename.edit('  build ');
	rename.commit();
	expect(s.name).toBe('build');
	expect(rename.editing).toBe(null);
});
