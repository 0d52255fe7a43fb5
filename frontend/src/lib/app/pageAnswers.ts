// For the page's tests: the back end's answers to what every started page asks of it on its
// own (the menus' marks, the branch, the log, the watching of a project, its release plan, the
// installed version). A test answers what it is about on top of these.
import type { FakeBridge } from '../ipc/fake';

export function answerPageBackground(bridge: FakeBridge): void {
	for (const cmd of ['sync_theme_menu', 'sync_lang_menu', 'git_branch', 'frontend_log', 'watch_workspace', 'unwatch_workspace'])
		bridge.resolve(cmd, null);
	bridge.reject('release_ship_plan', 'not-a-repository');
	bridge.reject('installed_version', 'not-implemented');
}
