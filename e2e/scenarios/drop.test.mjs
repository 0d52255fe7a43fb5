// Files dragged in from another program with real X input: a small GTK window offers files as a
// file manager does (e2e/fixtures/drag_source.c, built here), xdotool drags them onto the
// window. Dropped on the sidebar they are copied into the active project, on the context pane
// they join the context; a folder dropped on the project column opens as a project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';
import { buildSource, centreOf, drag, pageOrigin, startSource } from '../lib/drag.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';

test('files dragged from another program: onto the sidebar they are copied in, onto the projects they open', async () => {
  await withApp('drop', async (app, home) => {
    const source = buildSource(home.home);
    const root = join(home.home, 'site');
    mkdirSync(root);
    writeFileSync(join(root, 'index.html'), '<p>site</p>\n');
    mkdirSync(join(root, 'assets'));
    const desk = join(home.home, 'Desktop');
    mkdirSync(join(desk, 'library'), { recursive: true });
    writeFileSync(join(desk, 'logo.svg'), '<svg/>\n');
    // A one-pixel PNG.
    writeFileSync(join(desk, 'shot.png'), Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
    writeFileSync(join(desk, 'library', 'lib.js'), 'export {};\n');

    await app.waitForStderr(/frontend up/);
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('the tree', () => present(app, `[data-testid="tree-row"][data-path="${join(root, 'index.html')}"]`));
    const origin = await pageOrigin(app);
    const win = await app.browser.getWindowRect();
    const sourceAt = { x: win.x + win.width + 10, y: win.y + 120 };

    // A file onto the sidebar's empty space: a copy lands in the project's root.
    let proc = await startSource(source, sourceAt.x, sourceAt.y, [join(desk, 'logo.svg')]);
    try {
      const grip = { x: sourceAt.x + 40, y: sourceAt.y + 30 };
      const sidebar = await app.browser.execute(() => {
        const b = document.querySelector('[data-testid="sidebar"]').getBoundingClientRect();
        return { x: b.x + b.width / 2, y: b.y + b.height - 120 };
      });
      await drag(grip, { x: Math.round(origin.x + sidebar.x), y: Math.round(origin.y + sidebar.y) });
      await waitFor('the copy in the project', () => existsSync(join(root, 'logo.svg')));
      assert.equal(readFileSync(join(root, 'logo.svg'), 'utf8'), '<svg/>\n');
      await waitFor('the copy in the tree', () => present(app, `[data-testid="tree-row"][data-path="${join(root, 'logo.svg')}"]`));
      await waitFor('the toast', () => app.browser.execute(() => document.body.textContent.includes('Copied 1 item(s) into site')));
      await app.screenshot('drop-copied');
    } finally {
      proc.kill();
    }

    // Over a folder of the tree that folder alone is marked as the one that takes the drop,
    // and the copy lands in it.
    proc = await startSource(source, sourceAt.x, sourceAt.y, [join(desk, 'logo.svg')]);
    try {
      const folder = `[data-testid="tree-row"][data-path="${join(root, 'assets')}"]`;
      const marked = () => app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="tree-row"].drop-target')].map((r) => r.dataset.path));
      await drag({ x: sourceAt.x + 40, y: sourceAt.y + 30 }, await centreOf(app, origin, folder), {
        beforeRelease: async () => {
          await waitFor('the folder marked under the drag', async () => (await marked()).join() === join(root, 'assets'), 5000);
          await app.screenshot('drop-over-folder');
        }
      });
      await waitFor('the copy in the folder', () => existsSync(join(root, 'assets', 'logo.svg')));
      await waitFor('no folder marked after the drop', async () => (await marked()).length === 0);
    } finally {
      proc.kill();
    }

    // An image onto the context pane joins the project's context (copied into its context folder).
    await app.browser.$('[data-testid="work-current"]').click();
    await app.browser.$('[data-testid="menu-item-work-context"]').click();
    await waitFor('the context pane', () => app.browser.execute(() => {
      const pane = document.querySelector('[data-testid="context-pane"]');
      const strip = document.querySelector('[data-testid="work-viewport"]');
      return !!pane && strip.scrollLeft === strip.clientWidth;
    }));
    proc = await startSource(source, sourceAt.x, sourceAt.y, [join(desk, 'shot.png')]);
    try {
      // Over the sidebar's head a drop would copy into the project, not join the context: the
      // pane is lit only while the pointer is over the pane itself.
      const paneLit = () => app.browser.execute(() =>
        document.querySelector('[data-testid="context-pane"]').classList.contains('drop-active'));
      const pane = await centreOf(app, origin, '[data-testid="context-pane"]');
      await drag({ x: sourceAt.x + 40, y: sourceAt.y + 30 }, await centreOf(app, origin, '[data-testid="work-position"]'), {
        beforeRelease: async () => {
          await waitFor('the sidebar lit for a copy', () => app.browser.execute(() =>
            document.querySelector('[data-testid="sidebar"]').classList.contains('drop-active')), 5000);
          assert.equal(await paneLit(), false, 'the context pane is not lit over the head');
          xdotool('mousemove', pane.x, pane.y);
          await waitFor('the context pane lit', paneLit, 5000);
        }
      });
      await waitFor('the image in the context list', () => app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="context-row"]')].some((r) => r.textContent.includes('shot.png'))));
      assert.ok(existsSync(join(root, '.kivo-context', 'shot.png')));
      await app.screenshot('drop-context');
    } finally {
      proc.kill();
    }

    // A folder onto the project column opens as a project.
    proc = await startSource(source, sourceAt.x, sourceAt.y, [join(desk, 'library')]);
    try {
      await drag({ x: sourceAt.x + 40, y: sourceAt.y + 30 }, await centreOf(app, origin, '[data-testid="add-project"]'));
      await waitFor('the new project', () =>
        app.browser.execute((p) => window.__kivoTest.sessions && document.body.textContent.includes('library'), join(desk, 'library'))
      );
      const roots = await app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="right-col"] [data-testid="project-card"]')].map((c) => c.textContent)
      );
      assert.ok(roots.some((t) => t.includes('library')), roots.join('|'));
    } finally {
      proc.kill();
    }
    await assertNoErrors(app);
  });
});
