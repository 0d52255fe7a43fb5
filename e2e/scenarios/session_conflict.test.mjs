// Nothing on disk is written over behind the person's back, across restarts, and no failure to
// keep the session is silent. In the real window: a draft whose file changed from outside (while
// the app ran, or while it was away) comes back in conflict after the app ends and starts again,
// and Ctrl+S asks; an image tab whose file was removed and put back clears with "Load from disk";
// a state folder on a full small file system shows the failed save while the person types.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { crashAfterSave, quitKeepingDrafts } from '../lib/quit.mjs';
const { keepFailure, makeHome, startApp, waitFor, xdotool } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors, present } = await import('../lib/page.mjs');
const { openFile, openProject, setTheme, tabOf, textOf } = await import('../lib/tabs.mjs');

const ON_DISK = "'use strict';\nmodule.exports = function respond(res) {\n  return res;\n};\n";
const APPENDED = 'module.exports.version = 2; // from a shell\n';
const dataDir = (home) => join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
const shownToasts = (app) => app.browser.execute(() => window.__kivoTest.toastsShown());

/** A project with the file the person edits. */
function project(home) {
  const root = join(home.home, 'site');
  mkdirSync(join(root, 'lib'), { recursive: true });
  const file = join(root, 'lib', 'response.js');
  writeFileSync(file, ON_DISK);
  return { root, file };
}

/** The file opened and typed into with real keys: the tab holds a draft. */
async function typeDraft(app, root, file) {
  await openProject(app, root);
  await openFile(app, file);
  await waitFor('the tab', async () => (await tabOf(app, file))?.active);
  await app.browser.$('.cm-content').click();
  xdotool('key', 'ctrl+End');
  xdotool('type', '--delay', '15', '// mine');
  await waitFor('the draft', async () => (await tabOf(app, file))?.dirty && (await textOf(app, file)) === `${ON_DISK}// mine`);
}

const endings = {
  // The file changes while the app runs (the tab shows it), and the person quits without saving.
  'changed while running, then quit without saving': {
    before: async (app, file) => {
      appendFileSync(file, APPENDED);
      await waitFor('the conflict', async () => (await tabOf(app, file)).conflict);
      assert.ok(await present(app, '[data-testid="conflict-bar"]'));
      await quitKeepingDrafts(app);
    },
    after: () => {},
  },
  // The session is saved with the draft, the app is killed, and the file changes while it is away.
  'killed, then changed while away': {
    before: crashAfterSave,
    after: (file) => appendFileSync(file, APPENDED),
  },
};

for (const [ending, { before, after }] of Object.entries(endings)) {
  test(`a draft whose file changed comes back in conflict and Ctrl+S asks: ${ending}`, async (t) => {
    if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool for the keys and the close button');
    const home = makeHome();
    const { root, file } = project(home);
    const name = `session-conflict-${ending.split(',')[0].replaceAll(' ', '-')}`;
    try {
      let app = await startApp(home);
      await keepFailure(app, name, async () => {
        await typeDraft(app, root, file);
        await before(app, file);
      });
      after(file);
      assert.equal(readFileSync(file, 'utf8'), ON_DISK + APPENDED);
      const stored = JSON.parse(readFileSync(join(dataDir(home), 'session.json'), 'utf8')).tabs.find((tab) => tab.path === file);

      app = await startApp(home);
      await keepFailure(app, `${name}-again`, async () => {
        await collectConsoleErrors(app);
        await waitFor('the draft back in conflict', async () => {
          const tab = await tabOf(app, file);
          return tab?.dirty && tab.conflict && tab.active;
        }, 30000);
        assert.equal(await textOf(app, file), `${ON_DISK}// mine`);
        // The draft went with its base: what the file held when it was made.
        assert.equal(stored.base?.size, Buffer.byteLength(ON_DISK));
        assert.match(stored.base.digest, /^[0-9a-f]{16}$/);
        await waitFor('the conflict bar', () => present(app, '[data-testid="conflict-bar"]'));
        assert.ok(await present(app, `[data-testid="tab"][data-id="${file}"] .tab-warn`));
        await app.screenshot(`${name}-restored-glass`);
        await setTheme(app, 'zenith');
        await app.screenshot(`${name}-restored-zenith`);
        await setTheme(app, 'glass');

        await app.browser.$('.cm-content').click();
        xdotool('key', 'ctrl+s');
        const overwrite = await app.browser.$('[data-testid="alert-action-overwrite"]');
        await overwrite.waitForDisplayed({ timeout: 15000 });
        await app.screenshot(`${name}-asks`);
        await app.browser.$('[data-testid="alert-action-cancel"]').click();
        await overwrite.waitForDisplayed({ reverse: true, timeout: 5000 });
        assert.equal(readFileSync(file, 'utf8'), ON_DISK + APPENDED);
        assert.equal((await tabOf(app, file)).conflict, true);

        // Load from disk takes the changed file; nothing was written over it.
        await app.browser.$('[data-testid="conflict-reload"]').click();
        await waitFor('the file’s text', async () => (await textOf(app, file)) === ON_DISK + APPENDED);
        const tab = await tabOf(app, file);
        assert.equal(tab.dirty || tab.conflict, false);
        assert.equal(readFileSync(file, 'utf8'), ON_DISK + APPENDED);
        await assertNoErrors(app);
      });
      await app.stop();
    } finally {
      home.cleanup();
    }
  });
}

const RED = 'iVBORw0KGgoAAAANSUhEUgAAAEAAAAAwCAIAAAAuKetIAAAAZUlEQVR4nO3PQQ0AIBDAsJOEBPy/kIQIHg3Jkgno5uz1dcMFDWhBA1rQgBY0oAUNaEEDWtCAFjSgBQ1oQQNa0IAWNKAFDWhBA1rQgBY0oAUNaEEDWtCAFjSgBQ1oQQNa0IAWPHYBjKEA4lveoOoAAAAASUVORK5CYII=';
const BLUE = 'iVBORw0KGgoAAAANSUhEUgAAAEAAAAAwCAIAAAAuKetIAAAAZElEQVR4nO3PUQkAIBTAwBfJaEY1kiH8OITBAtxm7fN1wwUNaEEDWtCAFjSgBQ1oQQNa0IAWNKAFDWhBA1rQgBY0oAUNaEEDWtCAFjSgBQ1oQQNa0IAWNKAFDWhBA1rQgBY8dgHuiEEARTo5jQAAAABJRU5ErkJggg==';

test('an image tab whose file was removed and put back clears with Load from disk', async () => {
  const home = makeHome();
  const root = join(home.home, 'site');
  mkdirSync(root);
  const image = join(root, 'logo.png');
  writeFileSync(image, Buffer.from(RED, 'base64'));
  try {
    const app = await startApp(home);
    await keepFailure(app, 'session-conflict-image', async () => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openFile(app, image);
      await waitFor('the image tab', async () => (await tabOf(app, image))?.preview === 'image');
      const src = () => app.browser.execute(() => document.querySelector('[data-testid="preview-view"] img')?.src ?? null);
      const before = await waitFor('the image shown', src);
      // As a stash and its pop would: the file goes, then comes back with other bytes.
      rmSync(image);
      await waitFor('the removal marks the tab', async () => (await tabOf(app, image)).conflict);
      const batches = await app.browser.execute(() => window.__kivoTest.watchBatches());
      writeFileSync(image, Buffer.from(BLUE, 'base64'));
      await waitFor('the file back', () => app.browser.execute((n) => window.__kivoTest.watchBatches() > n, batches));
      assert.equal((await tabOf(app, image)).conflict, true);
      await waitFor('the conflict bar', () => present(app, '[data-testid="conflict-bar"]'));
      await app.screenshot('session-conflict-image-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('session-conflict-image-zenith');
      await setTheme(app, 'glass');

      await app.browser.$('[data-testid="conflict-reload"]').click();
      await waitFor('the mark cleared', async () => !(await tabOf(app, image)).conflict);
      assert.equal(await present(app, '[data-testid="conflict-bar"]'), false);
      assert.notEqual(await src(), before);
      // The new bytes are shown: the image is the blue one.
      const blue = await app.browser.executeAsync((done) => {
        const img = document.querySelector('[data-testid="preview-view"] img');
        const look = () => {
          const canvas = document.createElement('canvas');
          canvas.width = img.naturalWidth;
          canvas.height = img.naturalHeight;
          const g = canvas.getContext('2d');
          g.drawImage(img, 0, 0);
          done([...g.getImageData(1, 1, 1, 1).data.slice(0, 3)]);
        };
        if (img.complete && img.naturalWidth > 0) look();
        else img.addEventListener('load', look, { once: true });
      });
      assert.deepEqual(blue, [48, 112, 208]);
      const toasts = await shownToasts(app);
      assert.ok(!toasts.some((m) => /Binary file/.test(m)), toasts.join('\n'));
      await app.screenshot('session-conflict-image-cleared');
      await assertNoErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

/** Fills the file system of `dir` until it refuses another byte; answers the filler's path. */
function fill(dir) {
  const filler = join(dir, 'filler');
  const fd = openSync(filler, 'a');
  try {
    // Large pieces first, then smaller ones into the last page.
    for (const size of [64 * 1024, 4096, 256, 1]) {
      const piece = Buffer.alloc(size, 0x61);
      for (;;) {
        try {
          writeSync(fd, piece);
        } catch (e) {
          if (e.code !== 'ENOSPC') throw e;
          break;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return filler;
}

test('the state folder on a full file system: typing shows the failed save, once per run of failures', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool for the keys');
  const home = makeHome();
  const data = dataDir(home);
  mkdirSync(data, { recursive: true, mode: 0o700 });
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', data], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    home.cleanup();
    return t.skip(`cannot mount a small file system for the state folder (needs root): ${(mounted.stderr || mounted.error?.message || '').trim()}`);
  }
  let app;
  try {
    const { root, file } = project(home);
    app = await startApp(home);
    await keepFailure(app, 'session-state-disk-full', async () => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openFile(app, file);
      await waitFor('the tab', async () => (await tabOf(app, file))?.active);
      // Saving works while there is room.
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
      const filler = fill(data);

      // The draft's save, 4 s after the tab turned dirty, fails: the person is told at once.
      await app.browser.$('.cm-content').click();
      xdotool('key', 'ctrl+End');
      xdotool('type', '--delay', '15', '// typed on a full disk');
      await waitFor('the typing', async () => (await textOf(app, file)) === `${ON_DISK}// typed on a full disk`);
      // On screen once the card has turned over and stands still.
      await waitFor('the failed save on screen', () =>
        app.browser.execute(() => {
          const flipper = document.querySelector('[data-testid="toast-flipper"]');
          const shown = flipper?.classList.contains('flipped') && flipper.getAnimations({ subtree: true }).length === 0;
          return shown && /^Could not save the session: No space left on device/.test(document.querySelector('[data-testid="toast"]').textContent);
        }), 20000);
      const failed = (m) => /^Could not save the session: No space left on device \(os error 28\)\. Kivo keeps trying; /.test(m);
      await app.screenshot('session-state-disk-full-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('session-state-disk-full-zenith');
      await setTheme(app, 'glass');

      // The next saves keep trying and fail in the same run: no second toast.
      for (let i = 0; i < 2; i++) assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), false);
      assert.equal((await shownToasts(app)).filter(failed).length, 1);

      // Room again: the next save works and stores the draft.
      rmSync(filler);
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
      const stored = JSON.parse(readFileSync(join(data, 'session.json'), 'utf8'));
      assert.equal(stored.tabs.find((tab) => tab.path === file).draft, `${ON_DISK}// typed on a full disk`);

      // Full again: a new run of failures, told once more.
      fill(data);
      xdotool('type', '--delay', '15', ' again');
      await waitFor('the typing', async () => (await textOf(app, file)) === `${ON_DISK}// typed on a full disk again`);
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), false);
      assert.equal((await shownToasts(app)).filter(failed).length, 2);
      await assertNoErrors(app);
    });
  } finally {
    if (app) await app.stop().catch(() => {});
    // The app and its helpers are gone with the driver; a lazy unmount if anything still holds it.
    if (spawnSync('umount', [data]).status !== 0) spawnSync('umount', ['-l', data]);
    home.cleanup();
  }
});
