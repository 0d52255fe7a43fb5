import { expect, test } from 'vitest';
import { chipMenu } from './chipMenu';
import { wiredSessions } from './fixtures/wiredSessions';

test.each([
	{ pick: 'rename', renamed: ['claude'], names: ['claude'] },
	{ pick: 'close', renamed: [], names: [] },
	{ pick: 'elsewhere', renamed: [], names: ['claude'] }
])("a chip's menu pick $pick", async ({ pick, renamed, names }) => {
	const { sessions, project } = wiredSessions();
	sessions.runAgent('claude');
	const [session] = sessions.sessionsOf(project.id);
	const started: string[] = [];
	const closing: Promise<void>[] = [];
	const menu = chipMenu(session, { rename: (s) => started.push(s.name), close: (id) => closing.push(sessions.closeSession(id)) });
	expect(menu.items.map((i) => [i.id, i.label])).toEqual([
		['rename', 'Rename'],
		['close', 'Close session']
	]);
	menu.onPick(pick);
	await Promise.all(closing);
	expect(started).toEqual(renamed);
	expect(sessions.sessionsOf(project.id).map((s) => s.name)).toEqual(names);
});
