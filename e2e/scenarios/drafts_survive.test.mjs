// Unsaved edits through what happens under them, in the real window: a draft whose file and folder
// were deleted comes back in an untitled tab across restarts (a kill -9 and a quit); of 42 open
// tabs the dirty 42nd is stored; `git mv` of an open file takes its tab along, clean or dirty; a
// file moved out of the project leaves its tab offering to save it where it was or to close; and
// "Save all & quit" names each file it could not save and why (run as an ordinary user, for
// whom a read-only file is one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXITED, crashAfterSave, kivoPid, pressCloseButton, quitKeepingDrafts, writeWrapper } from '../lib/quit.mjs';
import { openFile, openProject, setTheme, tabOf, tabs, textOf } from '../lib/tabs.mjs';
const { makeHome, startApp, waitFor, xdotool, keepFailure } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors, present } = await import('../lib/page.mjs');

const USER = 65534;
const asRoot = process.getuid() === 0;
const hasXdotool = existsSync('/usr/bin/xdotool');

const hooks = (app) => waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
const toastText = (app) => app.browser.execute(() => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent).join('\n'));
const barText = (app) =>
  app.browser.execute(() => document.querySelector('[data-testid="conflict-bar"]')?.textContent.replace(/\s+/g, ' ').trim() ?? null);
/** The tab strip as a person reads it: each tab's name and the tooltip of its ⚠, if it has one. */
const strip = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="tab"]')].map((t) => ({
      name: t.querySelector('.tab-name')?.textContent ?? '',
      warn: t.querySelector('.tab-warn')?.getAttribute('title') ?? null,
    }))
  );
const dialog = (app) =>
  app.browser.execute(() => {
    const d = document.querySelector('[data-testid="alert-dialog"]');
    return d && d.checkVisibility() ? { title: d.querySelector('h2')?.textContent ?? '', body: d.querySelector('p')?.textContent ?? '' } : null;
  });

/** The tab named `name` in the strip, to click. */
async function tabNamed(app, name) {
  return waitFor(`the tab ${name}`, async () => {
    for (const el of await app.browser.$$('[data-testid="tab"] .tab-name')) if ((await el.getText()) === name) return el;
    return null;
  });
}

/** Clicks the tab named `name` and types `text` at the end of its text, with real X keys. */
async function typeInto(app, id, name, text) {
  const before = await textOf(app, id);
  await (await tabNamed(app, name)).click();
  await waitFor(`${name} active`, async () => (await tabOf(app, id))?.active);
  await app.browser.$('.cm-content').click();
  xdotool('key', 'ctrl+End');
  xdotool('type', '--delay', '15', text);
  await waitFor(`${name} dirty`, async () => (await tabOf(app, id))?.dirty && (await textOf(app, id)) === before + text);
}

/** No page error, and no GTK warning on the app's standard error. */
async function noErrors(app) {
  await assertNoErrors(app);
  assert.deepEqual(app.stderrLines(/Gtk-(WARNING|CRITICAL)/), []);
}

const setLang = (app, lang) => app.browser.execute((l) => window.__KIVO__._e('kivo://set-lang', l), lang);

const storedSession = (home) => JSON.parse(readFileSync(join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json'), 'utf8'));

test('a draft whose file and folder were deleted comes back in an untitled tab after a kill -9 and after a quit, until it is saved', async (t) => {
  if (!hasXdotool) return t.skip('no xdotool for the keys and the close button');
  const home = makeHome();
  const root = join(home.home, 'proj');
  const folder = join(root, 'src');
  const file = join(folder, 'lost.ts');
  mkdirSync(folder, { recursive: true });
  writeFileSync(file, 'on disk\n');
  writeFileSync(join(root, 'README.md'), 'readme\n');
  const draft = 'on disk\ndraft line';
  /** The untitled tab that holds the draft, as the strip shows it and the page keeps it. */
  const orphan = async (app) => {
    const tab = (await tabs(app)).find((x) => x.name === 'lost.ts');
    if (!tab || tab.id === file) return null;
    const shown = (await strip(app)).find((x) => x.name === 'lost.ts');
    return { dirty: tab.dirty, gone: tab.gone, origin: tab.origin, warn: shown?.warn ?? null, text: await textOf(app, tab.id) };
  };
  const expected = { dirty: true, gone: true, origin: file, warn: 'moved or deleted', text: draft };
  try {
    let app = await startApp(home);
    await keepFailure(app, 'drafts-orphan-first', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openFile(app, file);
      await typeInto(app, file, 'lost.ts', 'draft line');
      rmSync(folder, { recursive: true });
      // The tab says its file went, never that it changed.
      await waitFor('the tab marked gone', async () => (await strip(app)).find((x) => x.name === 'lost.ts')?.warn === 'moved or deleted');
      assert.equal(await barText(app), 'File moved or deleted outside Kivo. Save where it was Close tab');
      await crashAfterSave(app);
    });

    for (const [start, end] of [
      ['after-kill', quitKeepingDrafts],
      ['after-quit', null],
    ]) {
      app = await startApp(home);
      await keepFailure(app, `drafts-orphan-${start}`, async () => {
        await hooks(app);
        await collectConsoleErrors(app);
        await waitFor('the draft back in an untitled tab', async () => JSON.stringify(await orphan(app)) === JSON.stringify(expected), 30000);
        // Stored under the path it came from, with no file under it.
        const stored = await waitFor('the session stored', async () => {
          assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
          return storedSession(home).tabs.find((x) => x.path === file);
        });
        assert.deepEqual(stored, { path: file, draft, conflict: true });
        await (await tabNamed(app, 'lost.ts')).click();
        await waitFor('the bar of a gone file', async () => (await barText(app))?.startsWith('File moved or deleted outside Kivo.'));
        await app.screenshot(`drafts-orphan-${start}-glass`);
        await setTheme(app, 'zenith');
        await app.screenshot(`drafts-orphan-${start}-zenith`);
        await setTheme(app, 'glass');
        await noErrors(app);
        if (end) await end(app);
      });
    }

    // Saved where it was: its folder is made again, and the tab is the file's.
    await keepFailure(app, 'drafts-orphan-saved', async () => {
      await app.browser.$('[data-testid="conflict-save-here"]').click();
      await waitFor('the file written back', () => existsSync(file) && readFileSync(file, 'utf8') === draft);
      await waitFor('the tab of the file, clean', async () => (await tabOf(app, file))?.dirty === false);
      assert.equal((await tabOf(app, file)).gone, false);
      assert.equal(await present(app, '[data-testid="conflict-bar"]'), false);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

test('of 42 open tabs the dirty 42nd is stored, across a kill -9 and a quit', async (t) => {
  if (!hasXdotool) return t.skip('no xdotool for the keys and the close button');
  const home = makeHome();
  const root = join(home.home, 'many');
  mkdirSync(root);
  const paths = Array.from({ length: 42 }, (_, i) => join(root, `f${String(i + 1).padStart(2, '0')}.txt`));
  paths.forEach((p, i) => writeFileSync(p, `file ${i + 1}\n`));
  const last = paths[41];
  const draft = 'file 42\nkept';
  try {
    let app = await startApp(home);
    await keepFailure(app, 'drafts-42-first', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      for (const p of paths) await openFile(app, p);
      await waitFor('42 tabs', async () => (await tabs(app)).length === 42);
      await typeInto(app, last, 'f42.txt', 'kept');
      await crashAfterSave(app);
    });
    const stored = storedSession(home).tabs;
    assert.equal(stored.length, 40);
    assert.deepEqual(stored.at(-1), { path: last, draft, base: stored.at(-1).base });
    // The clean tabs fill the room left, in their order.
    assert.deepEqual(stored.slice(0, 39).map((x) => x.path), paths.slice(0, 39));

    for (const [start, end] of [
      ['after-kill', quitKeepingDrafts],
      ['after-quit', null],
    ]) {
      app = await startApp(home);
      await keepFailure(app, `drafts-42-${start}`, async () => {
        await hooks(app);
        await waitFor('the dirty tab back', async () => (await tabOf(app, last))?.dirty, 30000);
        assert.equal(await textOf(app, last), draft);
        assert.equal((await tabs(app)).length, 40);
        if (end) await end(app);
      });
    }
    await app.stop();
  } finally {
    home.cleanup();
  }
});

test('git mv of an open clean file and an open dirty one: each tab follows its file, and nothing says it changed', async (t) => {
  if (!hasXdotool) return t.skip('no xdotool for the keys');
  const home = makeHome();
  const root = join(home.home, 'repo');
  mkdirSync(join(root, 'lib'), { recursive: true });
  writeFileSync(join(root, 'clean.ts'), 'clean\n');
  writeFileSync(join(root, 'dirty.ts'), 'dirty\n');
  writeFileSync(join(root, 'lib', 'index.ts'), 'index\n');
  const git = (...args) => execFileSync('git', ['-C', root, ...args], { encoding: 'utf8' });
  git('init', '-q');
  git('-c', 'user.name=T', '-c', 'user.email=t@e', 'add', '.');
  git('-c', 'user.name=T', '-c', 'user.email=t@e', 'commit', '-qm', 'start');
  const moves = [
    { from: join(root, 'clean.ts'), to: join(root, 'renamed.ts') },
    { from: join(root, 'dirty.ts'), to: join(root, 'lib', 'dirty.ts') },
  ];
  try {
    const app = await startApp(home);
    await keepFailure(app, 'drafts-git-mv', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      for (const { from } of moves) await openFile(app, from);
      await typeInto(app, moves[1].from, 'dirty.ts', '// mine');
      for (const { from, to } of moves) git('mv', from, to);
      await waitFor('both tabs at their new paths', async () => {
        const list = await tabs(app);
        return moves.every(({ to }) => list.some((x) => x.id === to));
      });
      assert.deepEqual(
        (await tabs(app)).map((x) => [x.id, x.name, x.dirty, x.conflict]),
        [
          [moves[0].to, 'renamed.ts', false, false],
          [moves[1].to, 'dirty.ts', true, false],
        ]
      );
      assert.equal(await textOf(app, moves[1].to), 'dirty\n// mine');
      assert.deepEqual((await strip(app)).map((x) => x.warn), [null, null]);
      assert.equal(await present(app, '[data-testid="conflict-bar"]'), false);
      assert.doesNotMatch(await toastText(app), /changed/);
      await app.screenshot('drafts-git-mv-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('drafts-git-mv-zenith');
      // Saved, the edit goes to the file where it is now.
      xdotool('key', 'ctrl+s');
      await waitFor('saved at the new path', async () => readFileSync(moves[1].to, 'utf8') === 'dirty\n// mine' && !(await tabOf(app, moves[1].to)).dirty);
      assert.equal(existsSync(moves[1].from), false);
      await noErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

test('a file moved out of the project: its tab says so and offers to save it where it was, or to close', async (t) => {
  if (!hasXdotool) return t.skip('no xdotool for the keys');
  const home = makeHome();
  const root = join(home.home, 'proj');
  const outside = join(home.home, 'elsewhere');
  mkdirSync(root);
  mkdirSync(outside);
  const edited = join(root, 'edited.ts');
  const clean = join(root, 'clean.ts');
  writeFileSync(edited, 'edited\n');
  writeFileSync(clean, 'clean\n');
  try {
    const app = await startApp(home);
    await keepFailure(app, 'drafts-moved-out', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openFile(app, clean);
      await openFile(app, edited);
      await typeInto(app, edited, 'edited.ts', '// mine');
      for (const p of [edited, clean]) renameSync(p, join(outside, p.slice(root.length + 1)));
      await waitFor('both tabs marked gone', async () => (await strip(app)).every((x) => x.warn === 'moved or deleted'));
      assert.equal(await barText(app), 'File moved or deleted outside Kivo. Save where it was Close tab');
      assert.doesNotMatch(await toastText(app), /changed/);
      assert.equal(await textOf(app, edited), 'edited\n// mine');

      // Ctrl+S asks, and says where it goes.
      xdotool('key', 'ctrl+s');
      await waitFor('the question', async () => (await dialog(app))?.title === 'File moved or deleted');
      assert.equal(
        (await dialog(app)).body,
        `“edited.ts” is no longer at ${edited}: it was moved or deleted outside Kivo. Save it where it was, or close the tab.`
      );
      await app.screenshot('drafts-moved-out-question-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('drafts-moved-out-question-zenith');
      await app.browser.$('[data-testid="alert-action-here"]').click();
      await waitFor('written where it was', () => existsSync(edited) && readFileSync(edited, 'utf8') === 'edited\n// mine');
      await waitFor('the tab clean and at home', async () => {
        const tab = await tabOf(app, edited);
        return tab && !tab.dirty && !tab.gone;
      });
      assert.equal(readFileSync(join(outside, 'edited.ts'), 'utf8'), 'edited\n');

      // The clean one closes from its bar.
      await (await tabNamed(app, 'clean.ts')).click();
      await app.screenshot('drafts-moved-out-bar-zenith');
      await setLang(app, 'cs');
      await waitFor('the bar in Czech', async () => (await barText(app))?.startsWith('Soubor byl mimo Kivo přesunut nebo smazán.'));
      await app.screenshot('drafts-moved-out-bar-zenith-cs');
      await setLang(app, 'en');
      await app.browser.$('[data-testid="conflict-close"]').click();
      await waitFor('the tab closed', async () => (await tabOf(app, clean)) === undefined);
      assert.equal(existsSync(clean), false);
      await noErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

test('"Save all & quit" as an ordinary user names the read-only file and the changed one, and why', { skip: !asRoot && 'needs root to start the app as another user' }, async (t) => {
  if (!hasXdotool) return t.skip('no xdotool for the keys and the close button');
  const home = makeHome();
  const root = join(home.home, 'proj');
  mkdirSync(root);
  const names = ['saved.ts', 'locked.ts', 'changed.ts'];
  for (const name of names) writeFileSync(join(root, name), `${name}\n`);
  // Everything the app touches is the user's; the locked file is theirs but read-only.
  const own = (dir) => {
    chownSync(dir, USER, USER);
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, entry.name);
      if (entry.isDirectory()) own(p);
      else chownSync(p, USER, USER);
    }
  };
  own(home.home);
  chmodSync(home.home, 0o755);
  chmodSync(join(root, 'locked.ts'), 0o444);
  const binary = writeWrapper(`setpriv --reuid=${USER} --regid=${USER} --clear-groups "$KIVO_REAL_BINARY" "$@" &`);
  try {
    const app = await startApp(home, { binary });
    await keepFailure(app, 'drafts-save-all', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      for (const name of names) await openFile(app, join(root, name));
      for (const name of names) await typeInto(app, join(root, name), name, '// mine');
      writeFileSync(join(root, 'changed.ts'), 'changed.ts\nchanged by someone else\n');
      await waitFor('the conflict shown', async () => (await strip(app)).find((x) => x.name === 'changed.ts')?.warn !== null);

      pressCloseButton(kivoPid(app));
      const save = await app.browser.$('[data-testid="alert-action-save"]');
      await save.waitForDisplayed({ timeout: 15000 });
      await save.click();
      await waitFor('what was not saved', async () => (await dialog(app))?.title === 'Not everything was saved');
      assert.deepEqual((await dialog(app)).body.split('\n'), [
        'Kivo stayed open. These were not saved:',
        '• “locked.ts”: the file is read-only',
        '• “changed.ts”: it changed on disk since you started editing — save it on its own to choose which text to keep',
      ]);
      assert.equal(readFileSync(join(root, 'saved.ts'), 'utf8'), 'saved.ts\n// mine');
      assert.equal(readFileSync(join(root, 'locked.ts'), 'utf8'), 'locked.ts\n');
      await app.screenshot('drafts-save-all-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('drafts-save-all-zenith');
      await app.browser.$('[data-testid="alert-action-ok"]').click();
      await waitFor('the question gone', async () => (await dialog(app)) === null);
      // The app stayed open with the two edits.
      assert.deepEqual(
        (await tabs(app)).filter((x) => x.dirty).map((x) => x.name),
        ['locked.ts', 'changed.ts']
      );
      assert.deepEqual(app.stderrLines(EXITED), []);
      await noErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});
