// Changes on disk in the real window: a command typed into a terminal rewrites a file that is
// open in a tab; the clean tab takes the new text, the same tab with edits shows the conflict
// and keeps them, and a file removed by a command marks its tab. New files appear in the tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';

const env = { SHELL: '/bin/bash' };
const sessions = (app) => app.browser.execute(() => window.__kivoTest.sessions());
const screen = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);
const tabOf = async (app, id) => (await app.browser.execute(() => window.__kivoTest.tabs())).find((t) => t.id === id);
const textOf = (app, id) => app.browser.execute((i) => window.__kivoTest.text(i), id);
const rowSel = (path) => `[data-testid="tree-row"][data-path="${path}"]`;

async function expandEditor(app) {
  if (await present(app, '[data-testid="editor-mini"]')) await app.browser.$('[data-testid="editor-mini"]').click();
  await waitFor('the editor', async () => !(await present(app, '[data-testid="editor-mini"]')));
}

/** Clicks into the shown terminal and runs a command line with real X key events. */
async function run(app, id, line) {
  await app.browser.$('.term-wrap.shown .xterm-screen').click();
  xdotool('type', '--delay', '10', line);
  xdotool('key', 'Return');
  const mark = line.slice(-12);
  await waitFor(`the command ${line}`, async () => (await screen(app, id)).includes(mark));
}

test('a command in a terminal updates the open tab; with edits the tab shows the conflict', async () => {
  await withApp(
    'watch',
    async (app, home) => {
      writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
      const root = join(home.home, 'notes');
      mkdirSync(root);
      const file = join(root, 'plan.txt');
      writeFileSync(file, 'one\n');
      await app.waitForStderr(/frontend up/);
      await collectConsoleErrors(app);
      assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
      const [s] = await waitFor('a session', async () => {
        const list = await sessions(app);
        return list.length > 0 && list;
      });
      await waitFor('a prompt', async () => /\$\s*$/.test(await screen(app, s.id)));
      await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(done), file);
      await waitFor('the tab', async () => (await tabOf(app, file))?.active);

      await run(app, s.id, `printf 'two\\n' > ${file}`);
      await waitFor('the clean tab takes the new text', async () => (await textOf(app, file)) === 'two\n');
      assert.equal((await tabOf(app, file)).conflict, false);

      // Edits in the editor, then the command writes again: the edits stay and the bar shows.
      await expandEditor(app);
      await app.browser.$('.cm-content').click();
      xdotool('key', 'ctrl+End');
      xdotool('type', '--delay', '15', 'mine');
      await waitFor('dirty', async () => (await tabOf(app, file)).dirty);
      await run(app, s.id, `printf 'three\\n' > ${file}`);
      await waitFor('the conflict', async () => (await tabOf(app, file)).conflict);
      await expandEditor(app);
      assert.equal(await textOf(app, file), 'two\nmine');
      assert.ok(await present(app, '[data-testid="conflict-bar"]'));
      await app.screenshot('watch-conflict-glass');
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
      await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
      await app.screenshot('watch-conflict-zenith');
      await app.browser.$('[data-testid="conflict-reload"]').click();
      await waitFor('the disk text', async () => (await textOf(app, file)) === 'three\n');

      // A new file shows in the tree; the open file removed by a command marks its tab.
      await run(app, s.id, `touch ${join(root, 'added.md')} && rm ${file}`);
      await waitFor('the new file in the tree', () => present(app, rowSel(join(root, 'added.md'))));
      await waitFor('the removed file marks its tab', async () => (await tabOf(app, file)).conflict);
      assert.equal(await textOf(app, file), 'three\n');

      await assertNoErrors(app);
    },
    { env }
  );
});
