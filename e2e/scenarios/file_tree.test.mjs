// The file tree in the real window: folders open on a click, a file opens from the tree, the
// tree's menu creates, renames and trashes files on disk, a folder that cannot be listed shows
// its error in place, odd names show escaped, and the tree in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';

const rowSel = (path) => `[data-testid="tree-row"][data-path="${path.replace(/"/g, '\\"')}"]`;
const hasRow = (app, path) => app.browser.execute((s) => !!document.querySelector(s), rowSel(path));
const rowPaths = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.dataset.path));

async function click(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForDisplayed({ timeout: 10000 });
  await el.click();
}
async function rightClick(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForDisplayed({ timeout: 10000 });
  await el.click({ button: 'right' });
}
/** Types a name into the open prompt through real key events and confirms it with Enter. */
async function answerPrompt(app, text) {
  const input = await app.browser.$('[data-testid="prompt-input"]');
  await input.waitForDisplayed({ timeout: 10000 });
  // Sent to the field as one text: key by key, the driver folds a doubled letter into one.
  await input.setValue(text);
  await waitFor('the typed name', async () => (await input.getValue()) === text);
  await app.browser.keys(['Enter']);
}
const pageErrors = (app) => app.stderrLines(/\[kivo:frontend:error\]/);
const focusInTree = (app) =>
  app.browser.execute(() => !!document.activeElement?.closest('[data-testid="file-tree"]'));
const isSelected = (app, path) =>
  app.browser.execute((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true', rowSel(path));

test('the tree opens folders and files, and its menu changes the disk', async () => {
  await withApp('file-tree', async (app, home) => {
    const root = join(home.home, 'tree-project');
    mkdirSync(join(root, 'src', 'lib'), { recursive: true });
    mkdirSync(join(root, 'gone'));
    writeFileSync(join(root, 'README.md'), '# tree\n');
    writeFileSync(join(root, '.gitignore'), 'build\n');
    writeFileSync(join(root, 'package.json'), '{}\n');
    writeFileSync(join(root, 'src', 'main.ts'), 'export {};\n');
    writeFileSync(join(root, 'src', 'lib', 'deep.svelte'), '<p>deep</p>\n');
    writeFileSync(join(root, 'bell\x07<b>x.txt'), '');
    writeFileSync(Buffer.concat([Buffer.from(root + '/latin-'), Buffer.from([0xe9]), Buffer.from('.txt')]), '');
    {
      await app.waitForStderr(/frontend up/);
      assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
      await waitFor('the tree', () => hasRow(app, join(root, 'src')));

      // Folders first, each level in name order; the odd names shown escaped, as text.
      const names = await app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="tree-row"] .name')].map((n) => n.textContent)
      );
      assert.deepEqual(names.slice(0, 2), ['gone', 'src']);
      assert.ok(names.includes('bell\\x07<b>x.txt'), names.join('|'));
      assert.ok(names.includes('latin-\ufffd.txt'), names.join('|'));
      assert.equal(await app.browser.execute(() => document.querySelectorAll('.tree b').length), 0);

      await click(app, rowSel(join(root, 'src')));
      await waitFor('src listed', () => hasRow(app, join(root, 'src', 'lib')));
      await click(app, rowSel(join(root, 'src', 'lib')));
      await waitFor('lib listed', () => hasRow(app, join(root, 'src', 'lib', 'deep.svelte')));
      const paths = await rowPaths(app);
      assert.ok(paths.indexOf(join(root, 'src', 'lib', 'deep.svelte')) < paths.indexOf(join(root, 'src', 'main.ts')));

      // A folder that cannot be listed (gone since the tree showed it) says so in place; the
      // rest of the tree stays usable. Unwatched, so the tree does not follow the removal first.
      await app.invoke('unwatch_workspace', { root });
      rmdirSync(join(root, 'gone'));
      await click(app, rowSel(join(root, 'gone')));
      await waitFor('the listing error', () =>
        app.browser.execute(() => document.querySelector('[data-testid="tree-error"]')?.textContent ?? '')
      );

      await click(app, rowSel(join(root, 'src', 'main.ts')));
      if (await app.browser.execute(() => window.__kivoTest.opensFiles())) {
        await waitFor('the file open in a tab', async () =>
          (await app.browser.execute(() => window.__kivoTest.tabPaths())).includes(join(root, 'src', 'main.ts'))
        );
      }
      // Keys: the opened file took the focus; back in the tree, Up from main.ts selects deep.svelte.
      await app.browser.execute(() => document.querySelector('[data-testid="file-tree"]').focus());
      await app.browser.keys(['ArrowUp']);
      await waitFor('the selection moved', () =>
        app.browser.execute((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true', rowSel(join(root, 'src', 'lib', 'deep.svelte')))
      );
      // A dialog opened from the tree by a real key press (the settings' Ctrl+,) and closed with
      // Escape gives the keys back to the tree.
      const win = await app.browser.getWindowRect();
      xdotool('mousemove', win.x + 700, win.y + 400, 'key', 'ctrl+comma');
      await waitFor('the settings dialog', () => app.browser.execute(() => !!document.querySelector('[data-testid="settings-dialog"]')));
      await waitFor('the slider focused', () => app.browser.execute(() => document.activeElement?.dataset.testid === 'settings-slider'));
      await app.browser.keys(['Escape']);
      await waitFor('the settings dialog closed', async () => !(await app.browser.execute(() => !!document.querySelector('[data-testid="settings-dialog"]'))));
      assert.equal(await focusInTree(app), true, 'the tree has the focus again');

      await app.screenshot('file-tree-glass');
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
      await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
      await app.screenshot('file-tree-zenith');

      // A folder that holds the active file closes on a click and stays closed until it is
      // opened again (revealing the active file follows its path, not the folders).
      if (await app.browser.execute(() => window.__kivoTest.opensFiles())) {
        const src = rowSel(join(root, 'src'));
        const expanded = () => app.browser.execute((s) => document.querySelector(s)?.getAttribute('aria-expanded'), src);
        await click(app, src);
        await waitFor('src closed', async () => (await expanded()) === 'false');
        await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
        assert.equal(await expanded(), 'false');
        assert.equal(await hasRow(app, join(root, 'src', 'main.ts')), false);
        await click(app, src);
        await waitFor('src open again', () => hasRow(app, join(root, 'src', 'main.ts')));
      }

      // New file in src through the menu of main.ts.
      await rightClick(app, rowSel(join(root, 'src', 'main.ts')));
      await click(app, '[data-testid="menu-item-new-file"]');
      await answerPrompt(app, 'added.ts');
      await waitFor('added.ts on disk', () => existsSync(join(root, 'src', 'added.ts')));
      await waitFor('added.ts in the tree', () => hasRow(app, join(root, 'src', 'added.ts')));

      // A rename onto a taken name fails with "exists" and keeps both files.
      await rightClick(app, rowSel(join(root, 'src', 'added.ts')));
      await click(app, '[data-testid="menu-item-rename"]');
      await answerPrompt(app, 'main.ts');
      await waitFor('the exists toast', () =>
        app.browser.execute(() => document.body.textContent.includes('a file with that name already exists'))
      );
      assert.ok(existsSync(join(root, 'src', 'added.ts')) && existsSync(join(root, 'src', 'main.ts')));

      await rightClick(app, rowSel(join(root, 'src', 'added.ts')));
      await click(app, '[data-testid="menu-item-rename"]');
      await answerPrompt(app, 'renamed.ts');
      await waitFor('the rename on disk', () => existsSync(join(root, 'src', 'renamed.ts')) && !existsSync(join(root, 'src', 'added.ts')));
      await waitFor('the renamed row', () => hasRow(app, join(root, 'src', 'renamed.ts')));
      // The keys stay in the tree, on the renamed row: Up goes on from there.
      await waitFor('the renamed row selected', () => isSelected(app, join(root, 'src', 'renamed.ts')));
      await waitFor('the tree focused after the rename', () => focusInTree(app));
      await app.browser.keys(['ArrowUp']);
      await waitFor('Up from the renamed row', () => isSelected(app, join(root, 'src', 'main.ts')));

      // Duplicate offers the name with " copy" before the extension and writes the same text;
      // a taken name fails with "exists" and writes nothing.
      await rightClick(app, rowSel(join(root, 'src', 'main.ts')));
      await click(app, '[data-testid="menu-item-duplicate"]');
      const offered = await app.browser.$('[data-testid="prompt-input"]');
      await waitFor('the offered name', async () => (await offered.getValue()) === 'main copy.ts');
      await app.browser.keys(['Enter']);
      // Written as a new file: whole, or not at all.
      await waitFor('the duplicate on disk with the same text', () =>
        existsSync(join(root, 'src', 'main copy.ts')) && readFileSync(join(root, 'src', 'main copy.ts'), 'utf8') === 'export {};\n');
      await waitFor('the duplicate in the tree', () => hasRow(app, join(root, 'src', 'main copy.ts')));
      writeFileSync(join(root, 'src', 'renamed.ts'), 'kept\n');
      // The rename's own "exists" toast has gone first, so the one awaited below is the duplicate's.
      await waitFor('no toast showing', () =>
        app.browser.execute(() => !document.querySelector('[data-testid="toast-flipper"]')?.classList.contains('flipped')), 20000);
      await rightClick(app, rowSel(join(root, 'src', 'main.ts')));
      await click(app, '[data-testid="menu-item-duplicate"]');
      await answerPrompt(app, 'renamed.ts');
      await waitFor('the exists toast of the duplicate', () =>
        app.browser.execute(() => document.querySelector('[data-testid="toast"]')?.textContent.includes('a file with that name already exists'))
      );
      assert.equal(readFileSync(join(root, 'src', 'renamed.ts'), 'utf8'), 'kept\n');

      await rightClick(app, rowSel(join(root, 'src', 'renamed.ts')));
      await click(app, '[data-testid="menu-item-trash"]');
      await click(app, '[data-testid="alert-action-trash"]');
      await waitFor('the file gone from disk', () => !existsSync(join(root, 'src', 'renamed.ts')));
      await waitFor('the row gone', async () => !(await hasRow(app, join(root, 'src', 'renamed.ts'))));
      assert.deepEqual(readdirSync(join(root, 'src')).sort(), ['lib', 'main copy.ts', 'main.ts']);

      assert.deepEqual(pageErrors(app), []);
    }
  });
});

test('renaming a file with unsaved edits from the tree moves its tab along with the draft, and no conflict shows', async () => {
  await withApp('file-tree-dirty-rename', async (app, home) => {
    const root = join(home.home, 'dirty-project');
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, 'notes.txt'), 'on disk\n');
    await app.waitForStderr(/frontend up/);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('the tree', () => hasRow(app, join(root, 'notes.txt')));
    await click(app, rowSel(join(root, 'notes.txt')));
    const tabs = () => app.browser.execute(() => window.__kivoTest.tabs());
    await waitFor('the file open', async () => (await tabs()).some((t) => t.active && t.id === join(root, 'notes.txt')));
    // Real keys into the editor: the tab holds edits that are not on disk.
    await click(app, '.cm-content');
    await app.browser.keys(['Control', 'End']);
    await app.browser.keys('my draft');
    await waitFor('the tab dirty', async () => (await tabs()).some((t) => t.dirty));

    const before = await app.browser.execute(() => window.__kivoTest.watchBatches());
    await rightClick(app, rowSel(join(root, 'notes.txt')));
    await click(app, '[data-testid="menu-item-rename"]');
    await answerPrompt(app, 'renamed.txt');
    const renamed = join(root, 'renamed.txt');
    await waitFor('the rename on disk', () => existsSync(renamed) && !existsSync(join(root, 'notes.txt')));
    // The rename's change events have come back and been applied.
    await waitFor('the rename\'s batch', async () => (await app.browser.execute(() => window.__kivoTest.watchBatches())) > before);
    await waitFor('the tab on the new name', async () => (await tabs()).some((t) => t.active && t.id === renamed));
    const tab = (await tabs()).find((t) => t.id === renamed);
    assert.equal(tab.dirty, true);
    assert.equal(tab.conflict, false);
    assert.equal(await app.browser.execute(() => !!document.querySelector('[data-testid="conflict-bar"]')), false);
    assert.equal(await app.browser.execute((id) => window.__kivoTest.text(id), renamed), 'on disk\nmy draft');
    assert.equal(readFileSync(renamed, 'utf8'), 'on disk\n');
    await app.screenshot('file-tree-dirty-rename-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('file-tree-dirty-rename-zenith');
    assert.deepEqual(pageErrors(app), []);
  });
});

test('a long folder draws the rows in view in order as it scrolls; keys, hover and clicks reach them', async () => {
  await withApp('file-tree-long', async (app, home) => {
    const root = join(home.home, 'long-project');
    const long = join(root, 'long');
    mkdirSync(long, { recursive: true });
    const names = Array.from({ length: 400 }, (_, i) => `item-${String(i).padStart(3, '0')}.ts`);
    for (const n of names) writeFileSync(join(long, n), '');
    writeFileSync(join(root, 'zz-last.md'), '');
    await app.waitForStderr(/frontend up/);
    await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
    await click(app, rowSel(long));
    await waitFor('the long folder listed', () => hasRow(app, join(long, names[0])));

    // The drawn rows are always one run of the folder, in order, and cover the view.
    const drawn = async () => {
      const paths = await rowPaths(app);
      const run = paths.filter((p) => p.startsWith(long + '/'));
      const first = names.findIndex((n) => join(long, n) === run[0]);
      assert.ok(first >= 0, paths.slice(0, 3).join('|'));
      assert.deepEqual(run, names.slice(first, first + run.length).map((n) => join(long, n)));
      return { first, count: run.length };
    };
    const inView = (path) =>
      app.browser.execute((s) => {
        const row = document.querySelector(s);
        const box = document.querySelector('[data-testid="file-tree"]').getBoundingClientRect();
        const r = row?.getBoundingClientRect();
        return !!r && r.top >= box.top && r.bottom <= box.bottom;
      }, rowSel(path));
    await drawn();

    // End selects the last row and brings it into view; the rows drawn follow.
    await app.browser.execute(() => document.querySelector('[data-testid="file-tree"]').focus());
    await app.browser.keys(['End']);
    const lastPath = join(root, 'zz-last.md');
    await waitFor('the last row selected in view', async () =>
      (await app.browser.execute((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true', rowSel(lastPath))) && inView(lastPath)
    );
    assert.ok((await drawn()).first > 300);

    // Scrolled back to the middle: the middle rows are drawn.
    await app.browser.execute(() => (document.querySelector('[data-testid="file-tree"]').scrollTop = 200 * 26));
    const middle = join(long, names[200]);
    await waitFor('the middle rows drawn', () => inView(middle));
    const { first, count } = await drawn();
    assert.ok(first <= 200 && first + count > 210, `${first} + ${count}`);

    // Only the row under the pointer holds a copy button; its click copies without opening. The
    // copy says so by the button's check mark alone, and only when the clipboard took the path:
    // no toast either way (every toast shown from here on is noted).
    await app.browser.execute(() => {
      window.__toastsSeen = [];
      const note = () => {
        const text = document.querySelector('[data-testid="toast"]')?.textContent.trim();
        if (text) window.__toastsSeen.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const copyMark = () => app.browser.execute((s) => document.querySelector(s + ' .copy')?.classList.contains('done') ?? false, rowSel(middle));
    await app.invoke('clipboard_copy', { text: 'before the copy' });
    await (await app.browser.$(rowSel(middle))).moveTo();
    await waitFor('the copy button on the hovered row', () =>
      app.browser.execute((s) => document.querySelectorAll('[data-testid="file-tree"] .copy').length === 1 && !!document.querySelector(s + ' .copy'), rowSel(middle))
    );
    await click(app, `${rowSel(middle)} .copy`);
    await waitFor('the check mark', copyMark);
    assert.equal(await app.invoke('clipboard_read'), middle);
    assert.equal(await app.browser.execute((s) => document.querySelector(s).getAttribute('aria-selected'), rowSel(middle)), 'false');
    await app.screenshot('file-tree-copied-glass');
    await waitFor('the check mark gone', async () => !(await copyMark()));
    assert.deepEqual(await app.browser.execute(() => window.__toastsSeen), []);

    // A clipboard that refuses: no mark, and still no toast.
    await app.browser.execute(() => {
      window.__copyRefused = 0;
      navigator.clipboard.writeText = () => (window.__copyRefused++, Promise.reject(new DOMException('refused', 'NotAllowedError')));
    });
    await click(app, `${rowSel(middle)} .copy`);
    await waitFor('the refused copy', () => app.browser.execute(() => window.__copyRefused === 1));
    // Two frames: the refusal has been handled and drawn.
    await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    assert.equal(await copyMark(), false);
    await app.browser.execute(() => delete navigator.clipboard.writeText);
    assert.equal(await app.invoke('clipboard_read'), middle);
    assert.deepEqual(await app.browser.execute(() => window.__toastsSeen), []);

    // A click on a drawn row opens its file and selects it.
    await click(app, rowSel(middle));
    await waitFor('the row selected', () =>
      app.browser.execute((s) => document.querySelector(s)?.getAttribute('aria-selected') === 'true', rowSel(middle))
    );
    if (await app.browser.execute(() => window.__kivoTest.opensFiles())) {
      await waitFor('the file open in a tab', async () => (await app.browser.execute(() => window.__kivoTest.tabPaths())).includes(middle));
      await waitFor('the active mark', () => app.browser.execute((s) => !!document.querySelector(s + '.active .active-dot'), rowSel(middle)));
    }
    assert.deepEqual(pageErrors(app), []);
  });
});

/** A folder with two files, open as the project, the keys in the tree on the last row. */
async function keysProject(app, home) {
  const root = join(home.home, 'keys-project');
  mkdirSync(root);
  writeFileSync(join(root, 'alpha.txt'), 'a\n');
  writeFileSync(join(root, 'beta.txt'), 'b\n');
  await app.waitForStderr(/frontend up/);
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
  await waitFor('the tree', () => hasRow(app, join(root, 'beta.txt')));
  await app.browser.execute(() => document.querySelector('[data-testid="file-tree"]').focus());
  await app.browser.keys(['End']);
  await waitFor('beta.txt selected', () => isSelected(app, join(root, 'beta.txt')));
  return root;
}
const focused = (app) => app.browser.execute(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName);
const menuOpen = (app) => app.browser.execute(() => !!document.querySelector('[data-testid="popup-menu"]'));
/** Whether the row is drawn with the selection ring. */
const ringed = (app, path) => app.browser.execute((s) => getComputedStyle(document.querySelector(s)).boxShadow !== 'none', rowSel(path));

test('an open menu takes the keys: arrows, Home, End and Tab walk its items, Enter picks one', async () => {
  await withApp('file-tree-menu-keys', async (app, home) => {
    const root = await keysProject(app, home);
    await rightClick(app, rowSel(join(root, 'beta.txt')));
    await waitFor('the tree menu', () => menuOpen(app));
    // Real key presses on the X server. The menu took the keyboard, on its first item.
    await waitFor('the first item focused', async () => (await focused(app)) === 'menu-item-new-file');
    // The row whose menu it is keeps its selection ring, though the tree no longer has the keys.
    assert.equal(await ringed(app, join(root, 'beta.txt')), true, 'the ring on the row of the open menu');
    // Down walks the items (Tab too, never out of the open menu); Up from the first wraps round.
    xdotool('key', 'Down', 'Tab');
    await waitFor('Rename focused', async () => (await focused(app)) === 'menu-item-rename');
    xdotool('key', 'shift+Tab');
    await waitFor('Shift+Tab back to New folder', async () => (await focused(app)) === 'menu-item-new-folder');
    xdotool('key', 'Up', 'Up');
    await waitFor('the last item after wrapping', async () => (await focused(app)) === 'menu-item-trash');
    xdotool('key', 'End', 'Home');
    await waitFor('the first item again', async () => (await focused(app)) === 'menu-item-new-file');
    assert.equal(await isSelected(app, join(root, 'beta.txt')), true, 'the keys did not move the tree behind the menu');
    xdotool('key', 'Down', 'Down', 'Return');
    await waitFor('the rename prompt', async () => (await focused(app)) === 'prompt-input');
    await answerPrompt(app, 'gamma.txt');
    await waitFor('the rename on disk', () => existsSync(join(root, 'gamma.txt')) && !existsSync(join(root, 'beta.txt')));
    await waitFor('the tree focused again', () => focusInTree(app));
    // The ring stands for the keys again: a menu that is not the tree's leaves the tree's row bare.
    assert.equal(await ringed(app, join(root, 'gamma.txt')), true);

    // A menu opened by a button from the keyboard: the work menu starts on the current page.
    await app.browser.execute(() => document.querySelector('[data-testid="work-current"]').focus());
    xdotool('key', 'Return');
    await waitFor('the work menu on the current page', async () => (await focused(app)) === 'menu-item-work-files');
    assert.equal(await ringed(app, join(root, 'gamma.txt')), false, 'no ring while another menu has the keys');
    xdotool('key', 'Down', 'Return');
    await waitFor('the context page', () => app.browser.execute(() => document.querySelector('[data-testid="work-position"]').textContent === '2 / 2'));
    assert.deepEqual(pageErrors(app), []);
  });
});

test('Shift+F10 and the menu key open the tree menu of the selected row beside it; Escape gives the keys back', async () => {
  await withApp('file-tree-menu-key', async (app, home) => {
    const root = await keysProject(app, home);
    xdotool('key', 'shift+F10');
    await waitFor('the tree menu', () => menuOpen(app));
    await waitFor('its first item focused', async () => (await focused(app)) === 'menu-item-new-file');
    // Beside the selected row, not at some earlier pointer position.
    const where = await app.browser.execute((s) => {
      const row = document.querySelector(s).getBoundingClientRect();
      const menu = document.querySelector('[data-testid="popup-menu"]').getBoundingClientRect();
      return Math.abs(menu.top - (row.top + row.height / 2)) < 4 && menu.left > row.left;
    }, rowSel(join(root, 'beta.txt')));
    assert.equal(where, true);
    xdotool('key', 'Escape');
    await waitFor('the menu closed', async () => !(await menuOpen(app)));
    await waitFor('the tree focused after Escape', () => focusInTree(app));

    // The menu key, on the row Up selected: its menu acts on that row.
    xdotool('key', 'Up', 'Menu');
    await waitFor('the tree menu again', () => menuOpen(app));
    xdotool('key', 'Down', 'Down', 'Return');
    await waitFor('the rename prompt of alpha.txt', async () =>
      (await focused(app)) === 'prompt-input' && (await app.browser.$('[data-testid="prompt-input"]').getValue()) === 'alpha.txt');
    xdotool('key', 'Escape');
    await waitFor('the tree focused after the prompt', () => focusInTree(app));
    assert.deepEqual(pageErrors(app), []);
  });
});
