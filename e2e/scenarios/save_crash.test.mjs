// The app killed in the middle of a save in place (a file with a second name is saved into
// itself): the copy of the file's old text stays beside it, and the next start names the copy
// and its file and opens both when asked; "Later" names them again at the start after that. The
// copy is never removed by the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linkSync, mkdirSync, readdirSync, readFileSync, statSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXITED, kivoPid, pressCloseButton } from '../lib/quit.mjs';
const { makeHome, startApp, waitFor, xdotool, keepFailure } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors, present } = await import('../lib/page.mjs');
const FAULT = /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|Atk)-(WARNING|CRITICAL)\b/;

const hooks = (app) => waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
const tabs = (app) => app.browser.execute(() => window.__kivoTest.tabs());
const dialog = (app) =>
  app.browser.execute(() => {
    const d = document.querySelector('[data-testid="alert-dialog"]');
    return d ? { title: d.querySelector('h2')?.textContent ?? '', body: d.querySelector('p')?.textContent ?? '' } : null;
  });
const copiesIn = (dir) => readdirSync(dir).filter((n) => n.endsWith('.kivo-bak'));

async function setTheme(app, theme) {
  await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
  await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  return i;
}

/** Lines enough that writing and syncing the file takes a while. */
function text(lines, mark) {
  return Array.from({ length: lines }, (_, i) => `${mark} line ${i} of the notes kept in this file\n`).join('');
}

/**
 * Starts the app, opens `file`, types at its start and saves it with Ctrl+S; the app is killed
 * the moment the copy of the old text is marked whole (read-only), while the new text goes into
 * the file. True when the kill came before the save ended and the copy is still there.
 */
async function killDuringSave(home, root, file) {
  const app = await startApp(home);
  let watcher;
  await keepFailure(app, 'save-crash-kill', async () => {
    await hooks(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), file);
    await waitFor('the tab', async () => (await tabs(app)).some((t) => t.id === file && t.active), 60000);
    await waitFor('editable', () =>
      app.browser.execute(() => document.querySelector('.editor-host .cm-content')?.getAttribute('contenteditable') === 'true'), 60000);
    assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
    await app.browser.$('.editor-host .cm-content').click();
    // At the start, so that every byte of the new text after it differs from the old.
    xdotool('key', 'ctrl+Home');
    xdotool('type', '--delay', '20', 'new ');
    await waitFor('dirty', async () => (await tabs(app)).find((t) => t.id === file)?.dirty, 30000);
    const pid = kivoPid(app);
    let killed = false;
    watcher = watch(root, () => {
      if (killed) return;
      for (const name of copiesIn(root)) {
        try {
          if ((statSync(join(root, name)).mode & 0o777) === 0o400) {
            process.kill(pid, 'SIGKILL');
            killed = true;
          }
        } catch {}
      }
    });
    xdotool('key', 'ctrl+s');
    await app.waitForStderr(EXITED, 60000).catch(() => {});
    if (!killed) process.kill(pid, 'SIGKILL');
    await app.waitForStderr(EXITED, 20000);
  });
  watcher?.close();
  await app.driver.stop();
  return copiesIn(root).length > 0;
}

test('killed during a save in place: the next start names the copy and its file and opens both', async (t) => {
  const home = makeHome();
  const root = join(home.home, 'notes');
  const elsewhere = join(home.home, 'elsewhere');
  mkdirSync(root);
  mkdirSync(elsewhere);
  const file = join(root, 'log.txt');
  const before = text(150_000, 'old');
  writeFileSync(file, before);
  // A second name makes a save write into the file itself.
  linkSync(file, join(elsewhere, 'log.txt'));
  try {
    let left = false;
    for (let attempt = 0; attempt < 3 && !left; attempt++) left = await killDuringSave(home, root, file);
    assert.ok(left, 'each kill came after the save ended');
    const [copyName] = copiesIn(root);
    const copy = join(root, copyName);
    assert.match(copyName, /^\.log\.txt\.\d+-\d+\.kivo-bak$/);
    // The copy was marked whole before the file was touched: it holds all the old text.
    assert.equal(readFileSync(copy, 'utf8'), before);
    const onDisk = readFileSync(file, 'utf8');
    const after = `new ${before}`;
    t.diagnostic(
      onDisk === before ? 'killed before the file was touched'
        : onDisk === after ? 'killed after the new text was written'
          : `killed while the new text went in: ${onDisk.length} bytes, the new text up to ${firstDifference(onDisk, after)}`
    );

    // The next start names the file and the copy; "Later" leaves both as they are.
    let app = await startApp(home);
    await keepFailure(app, 'save-crash-named', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      const shown = await waitFor('the notice', () => dialog(app), 60000);
      assert.equal(shown.title, 'A save was cut short');
      assert.equal(
        shown.body,
        `Kivo stopped while it saved “log.txt”, so the file may hold only part of the new text. Its text from before that save is kept whole in “${copyName}” beside it.\n\n` +
          'Kivo never removes such a copy: move it to the Trash once you no longer need it.'
      );
      await app.screenshot('save-crash-notice-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('save-crash-notice-zenith');
      await setTheme(app, 'glass');
      // The next start in Czech.
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-lang', 'cs'));
      await (await app.browser.$('[data-testid="alert-action-later"]')).click();
      await waitFor('the notice gone', async () => !(await present(app, '[data-testid="alert-dialog"]')));
      assert.deepEqual((await tabs(app)).map((t) => t.id), [file]);
      await assertNoErrors(app);
      assert.deepEqual(app.stderrLines(FAULT), []);
      // Quit through the close button, so that the language chosen is kept. The session may
      // hold the typed line as a draft (it is saved a few seconds after a change): then the
      // close asks, and the draft is let go.
      const drafted = (await tabs(app))[0].dirty;
      pressCloseButton(kivoPid(app));
      if (drafted) {
        const discard = await app.browser.$('[data-testid="alert-action-discard"]');
        await discard.waitForDisplayed({ timeout: 15000 });
        await discard.click().catch(() => {});
      }
      await app.waitForStderr(EXITED, 30000);
      assert.deepEqual(app.stderrLines(EXITED), ['[e2e] kivo exited with status 0']);
    });
    await app.driver.stop();
    assert.deepEqual(copiesIn(root), [copyName]);

    // Named again; "Open both" opens the file and the copy, each with its text.
    app = await startApp(home);
    await keepFailure(app, 'save-crash-open', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      const shown = await waitFor('the notice again', () => dialog(app), 60000);
      assert.match(shown.body, new RegExp(`„log\\.txt“.*„${copyName.replaceAll('.', '\\.')}“`, 's'));
      await app.screenshot('save-crash-notice-czech');
      await (await app.browser.$('[data-testid="alert-action-open"]')).click();
      await waitFor('both open', async () => (await tabs(app)).length === 2, 60000);
      const open = await tabs(app);
      assert.deepEqual(open.map((t) => t.id), [file, copy]);
      assert.equal(open.find((t) => t.active).id, copy);
      // A long file's first lines show first; its whole text comes in a moment later.
      const textOf = (p) => app.browser.execute((path) => window.__kivoTest.text(path), p);
      const whole = (p, want) => waitFor(`the whole of ${p}`, async () => (await textOf(p))?.length === want.length, 60000);
      await whole(copy, before);
      assert.equal(await textOf(copy), before);
      if (!open.find((t) => t.id === file).dirty) {
        await whole(file, onDisk);
        assert.equal(await textOf(file), onDisk);
      }
      await app.screenshot('save-crash-both-open');
      await assertNoErrors(app);
      assert.deepEqual(app.stderrLines(FAULT), []);
    });
    await app.stop();
    assert.deepEqual(copiesIn(root), [copyName]);
  } finally {
    home.cleanup();
  }
});
