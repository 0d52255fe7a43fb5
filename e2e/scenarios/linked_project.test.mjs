// A project added through a symbolic link, in the real window: the tree, quick open and a path
// given the resolved way all name its files under the link, and a file has one tab whichever
// way it is opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { openFile, openProject, setTheme, tabs } from '../lib/tabs.mjs';
const FAULT = /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|Atk)-(WARNING|CRITICAL)\b/;

const rowSel = (path) => `[data-testid="tree-row"][data-path="${path}"]`;
const items = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="palette-item"]')].map((e) => ({ id: e.dataset.id, text: e.textContent.trim() }))
  );

async function click(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForDisplayed({ timeout: 15000 });
  await el.click();
}

test('a project opened through a link: the tree and Ctrl+P open one tab of a file, named under the link', async () => {
  await withApp('linked-project', async (app, home) => {
    const real = join(home.home, 'disks', 'shop');
    mkdirSync(join(real, 'src'), { recursive: true });
    writeFileSync(join(real, 'src', 'cart.ts'), 'export const cart = 1;\n');
    writeFileSync(join(real, 'README.md'), '# shop\n');
    const link = join(home.home, 'shop');
    symlinkSync(real, link);
    await collectConsoleErrors(app);
    await openProject(app, link);

    // From the tree: the file's row and its tab are named under the link.
    await click(app, rowSel(join(link, 'src')));
    await click(app, rowSel(join(link, 'src', 'cart.ts')));
    await waitFor('the tab from the tree', async () => (await tabs(app)).some((t) => t.id === join(link, 'src', 'cart.ts') && t.active));

    // From Ctrl+P in the editor: the list names the project's files under the link, none by
    // the resolved path, and Enter goes to the tab already open.
    await waitFor('the editor focused', async () => {
      await app.browser.$('.editor-host .cm-content').click();
      return app.browser.execute(() => !!document.activeElement?.closest('.cm-editor'));
    });
    await app.browser.keys(['Control', 'p']);
    await waitFor('the palette', () => present(app, '[data-testid="palette"]'));
    await waitFor('the project listed', async () => (await items(app)).some((i) => i.id === join(link, 'README.md')));
    assert.deepEqual((await items(app)).filter((i) => i.id.startsWith(real) || i.text.includes('disks')), []);
    await app.browser.keys([...'cart']);
    await waitFor('cart.ts first', async () => (await items(app))[0]?.id === join(link, 'src', 'cart.ts'));
    await app.screenshot('linked-project-palette-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('linked-project-palette-zenith');
    await setTheme(app, 'glass');
    await app.browser.keys(['Enter']);
    await waitFor('the palette closed', async () => !(await present(app, '[data-testid="palette"]')));
    assert.deepEqual(
      (await tabs(app)).map((t) => [t.id, t.active]),
      [[join(link, 'src', 'cart.ts'), true]]
    );

    // The same file named by its resolved path is still the one tab.
    await openFile(app, join(real, 'src', 'cart.ts'));
    await openFile(app, join(real, 'README.md'));
    assert.deepEqual(
      (await tabs(app)).map((t) => t.id),
      [join(link, 'src', 'cart.ts'), join(link, 'README.md')]
    );
    await app.screenshot('linked-project-tabs');
    await assertNoErrors(app);
    assert.deepEqual(app.stderrLines(FAULT), []);
  });
});
