// The stored session in the real window: two projects, a tab with unsaved edits and a terminal
// with output; the window's close button asks about the edits, the session is saved and the app
// quits; the next start in the same home brings the projects, the draft and the terminal's
// history back. A store that cannot be read: the app starts, says so, and still quits after
// asking, leaving the stored files as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXITED, crashAfterSave, kivoPid, pressCloseButton, quitKeepingDrafts } from '../lib/quit.mjs';
const { makeHome, startApp, waitFor, xdotool, keepFailure } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors } = await import('../lib/page.mjs');

const hooks = (app) => waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
const tabs = (app) => app.browser.execute(() => window.__kivoTest.tabs());
const sessions = (app) => app.browser.execute(() => window.__kivoTest.sessions());
const projectRoots = (app) => app.browser.execute(() => [...document.querySelectorAll('[data-testid="project-card"]')].length);
const toastText = (app) => app.browser.execute(() => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent).join('\n'));

async function setTheme(app, theme) {
  await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
  await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
}

/**
 * A click that ends the app: its answer may be an error, the window being gone before it comes
 * back; the exit status checked next tells whether the click did its work.
 */
async function clickToQuit(el) {
  await el.click().catch(() => {});
}

async function exitStatus(app) {
  await app.waitForStderr(EXITED, 20000);
  return app.stderrLines(EXITED);
}

test('quit through the close button and start again: projects, draft and terminal history are back', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool for the close button and the keys');
  const home = makeHome();
  const one = join(home.home, 'one');
  const two = join(home.home, 'two');
  mkdirSync(one);
  mkdirSync(two);
  const file = join(one, 'notes.md');
  writeFileSync(file, 'on disk\n');
  try {
    let app = await startApp(home);
    await keepFailure(app, 'session-restore-first', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      for (const root of [two, one]) {
        assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
      }
      await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), file);
      await waitFor('the tab', async () => (await tabs(app)).some((tab) => tab.id === file && tab.active));
      await app.browser.$('.cm-content').click();
      xdotool('key', 'ctrl+End');
      xdotool('type', '--delay', '15', 'draft line');
      await waitFor('the tab dirty', async () => (await tabs(app)).find((tab) => tab.id === file)?.dirty);

      // The project opened last is active and got a terminal; its output goes to the history.
      const id = await waitFor('a terminal', async () => (await sessions(app)).at(-1)?.id);
      await waitFor('the prompt', () => app.browser.execute((i) => window.__kivoTest.screen(i).length > 0, id));
      await app.browser.execute((i) => window.__kivoTest.type(i, 'echo MARK-$((6*7))\r'), id);
      await waitFor('the output', () => app.browser.execute((i) => window.__kivoTest.history(i).includes('MARK-42'), id));
      await waitFor('the shell idle', async () => (await sessions(app)).every((s) => s.status === 'idle'));

      pressCloseButton(kivoPid(app));
      const discard = await app.browser.$('[data-testid="alert-action-discard"]');
      await discard.waitForDisplayed({ timeout: 15000 });
      await app.screenshot('session-quit-unsaved');
      await clickToQuit(discard);
      assert.deepEqual(await exitStatus(app), ['[e2e] kivo exited with status 0']);
    });
    // The browser is gone: ending its WebDriver session could wait for ever, so only the driver ends.
    await app.driver.stop();

    // The file on disk is untouched: the draft travels in the session.
    assert.equal(readFileSync(file, 'utf8'), 'on disk\n');
    app = await startApp(home);
    await keepFailure(app, 'session-restore-second', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      await waitFor('the restored toast', async () => /Restored your session from .* — 1 unsaved file, 2 terminals\./.test(await toastText(app)));
      await waitFor('the draft back', async () => (await tabs(app)).find((tab) => tab.id === file)?.dirty);
      assert.equal(await app.browser.execute((p) => window.__kivoTest.text(p), file), 'on disk\ndraft line');
      // Each project had its terminal; the one in "one" ran the command.
      const restored = await waitFor('the terminals back', async () => {
        const list = await sessions(app);
        return list.length === 2 && list;
      });
      const histories = () => app.browser.execute((ids) => ids.map((i) => window.__kivoTest.history(i)), restored.map((s) => s.id));
      await waitFor('the history back', async () => (await histories()).some((h) => h.includes('MARK-42')));
      await waitFor('the notice under it', async () =>
        (await histories()).some((h) => /MARK-42[\s\S]*above is the terminal history from/.test(h))
      );
      assert.equal(await projectRoots(app), 2);
      // The page says once when the restored window was first usable: not before the terminal on
      // screen held its history (the session benchmark times the start by that line).
      await app.waitForStderr(/frontend usable \(/, 30000);
      const usable = app.stderrLines(/frontend usable \(/);
      assert.equal(usable.length, 1, usable.join('\n'));
      const frame = Number(/ frame (\d+)/.exec(usable[0])?.[1]);
      const written = await app.browser.execute(() => performance.getEntriesByName('kivo-restore-write', 'measure').map((m) => m.startTime + m.duration)[0] ?? null);
      assert.ok(written !== null && Math.round(written) <= frame, `history written at ${written}, usable frame ${frame}`);
      await app.screenshot('session-restored-glass');
      await setTheme(app, 'zenith');
      await app.screenshot('session-restored-zenith');
      await assertNoErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

test('a store that cannot be read: the app starts, says so, and quits after the question without touching it', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool for the close button');
  const home = makeHome();
  const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  for (const name of ['session.json', 'session.last-good.json']) writeFileSync(join(data, name), '{"version":1,', { mode: 0o600 });
  try {
    const app = await startApp(home);
    await keepFailure(app, 'session-damaged', async () => {
      await hooks(app);
      await waitFor('the notice', async () => /could not safely restore the saved session/.test(await toastText(app)));
      await app.screenshot('session-damaged-glass');
      pressCloseButton(kivoPid(app));
      const cancel = await app.browser.$('[data-testid="alert-action-cancel"]');
      await cancel.waitForDisplayed({ timeout: 15000 });
      await cancel.click();
      await cancel.waitForDisplayed({ reverse: true, timeout: 5000 });
      pressCloseButton(kivoPid(app));
      const quit = await app.browser.$('[data-testid="alert-action-quit"]');
      await quit.waitForDisplayed({ timeout: 15000 });
      await app.screenshot('session-damaged-question');
      await clickToQuit(quit);
      assert.deepEqual(await exitStatus(app), ['[e2e] kivo exited with status 0']);
    });
    // The browser is gone: ending its WebDriver session could wait for ever, so only the driver ends.
    await app.driver.stop();
    const stored = (await import('node:fs')).readdirSync(data).filter((n) => n.startsWith('session'));
    for (const name of stored) assert.equal(readFileSync(join(data, name), 'utf8'), '{"version":1,', name);
  } finally {
    home.cleanup();
  }
});

// Histories come from the store one by one after the restore; a save right after it must still
// store every terminal's history, whether or not it reached its pane yet.
test('a save at once after the restore keeps every terminal history', async () => {
  const home = makeHome();
  const roots = ['alpha', 'beta'].map((name) => join(home.home, name));
  for (const root of roots) mkdirSync(root);
  const history = (i) => {
    let text = `START-${i}\n`;
    for (let line = 0; text.length < 60_000; line++) text += `line ${line} of terminal ${i} ✓\n`;
    return `${text}END-${i}`;
  };
  const sessions = Array.from({ length: 8 }, (_, i) => ({
    projectRoot: roots[i % 2], name: `shell ${i}`, cwd: null, agent: null, agentSessionId: null, history: history(i), active: i < 2,
  }));
  const payload = { version: 1, savedAt: Date.now(), projects: roots, activeProject: roots[0], tabs: [], activeTab: null, sessions, layout: {} };
  const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, 'session.json'), JSON.stringify(payload), { mode: 0o600 });
  try {
    const app = await startApp(home);
    await keepFailure(app, 'session-save-at-once', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      // Polled inside the page, so the save starts in the same moment the restore ends.
      const saved = await app.browser.executeAsync((done) => {
        const poll = () => {
          const s = window.__kivoTest.started();
          if (s.at === null) return setTimeout(poll, 0);
          window.__kivoTest.saveSession().then((ok) => done({ ok, pending: s.pending }));
        };
        poll();
      });
      assert.equal(saved.ok, true);
      const everyHistoryStored = (when) => {
        const stored = JSON.parse(readFileSync(join(data, 'session.json'), 'utf8'));
        // Saved project by project: alpha's terminals, then beta's.
        assert.deepEqual(stored.sessions.map((s) => s.name), [0, 2, 4, 6, 1, 3, 5, 7].map((i) => `shell ${i}`), when);
        for (const s of stored.sessions) {
          const i = Number(s.name.slice('shell '.length));
          // Written back to its pane or not yet, the history is all there.
          assert.ok(s.history.startsWith(`START-${i}\n`) || s.history.includes(`\nSTART-${i}\n`), `${when}: history ${i} starts`);
          assert.ok(s.history.includes(`terminal ${i} ✓\nEND-${i}`), `${when}: history ${i} ends`);
        }
      };
      everyHistoryStored('at once after the restore');
      console.log(`# terminals still waiting for their history when the save began: ${saved.pending}`);
      // A save sends only what changed; the store still holds all of it.
      await waitFor('every history in its pane', () => app.browser.execute(() => window.__kivoTest.started().pending === 0), 60000);
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
      everyHistoryStored('once every history is in its pane');
      // Another session in the store's file: the page's parts are not there, so it sends all.
      const other = sessions.map((s) => ({ ...s, history: 'another history' }));
      writeFileSync(join(data, 'session.json'), JSON.stringify({ ...payload, sessions: other }), { mode: 0o600 });
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
      everyHistoryStored('after the store held another session');
      await assertNoErrors(app);
    });
    await app.stop();
  } finally {
    home.cleanup();
  }
});

// Drafts stay in the store until their tab is shown; whatever ends the run after the restore (a
// save at once, a quit, a crash), the next start still has every one of them.
test('every draft survives a save at once, a quit and a crash after the restore, shown or not', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool for the close button');
  const endings = {
    'a save at once': async (app) => {
      assert.equal(await app.browser.executeAsync((done) => {
        const poll = () => (window.__kivoTest.started().at === null ? setTimeout(poll, 0) : window.__kivoTest.saveSession().then(done));
        poll();
      }), true);
      await app.stop();
    },
    'a quit': quitKeepingDrafts,
    'a crash after a save': crashAfterSave,
  };
  for (const [ending, end] of Object.entries(endings)) {
    const home = makeHome();
    const roots = ['alpha', 'beta'].map((name) => join(home.home, name));
    for (const root of roots) mkdirSync(root);
    const tabs = Array.from({ length: 4 }, (_, i) => {
      const path = join(roots[i % 2], `file-${i}.txt`);
      writeFileSync(path, `on disk ${i}\n`);
      return { path, draft: `draft ${i} ✓\n${'an unsaved line\n'.repeat(200 * (i + 1))}` };
    });
    const payload = { version: 1, savedAt: Date.now(), projects: roots, activeProject: roots[0], tabs, activeTab: tabs[0].path, sessions: [], layout: {} };
    const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
    mkdirSync(data, { recursive: true, mode: 0o700 });
    writeFileSync(join(data, 'session.json'), JSON.stringify(payload), { mode: 0o600 });
    const storedDrafts = () => JSON.parse(readFileSync(join(data, 'session.json'), 'utf8')).tabs.map((tab) => tab.draft);
    try {
      let app = await startApp(home);
      await keepFailure(app, `session-drafts-${ending.replaceAll(' ', '-')}`, async () => {
        await hooks(app);
        await waitFor('the restored toast', async () => /4 unsaved files/.test(await toastText(app)));
        await end(app);
      });
      assert.deepEqual(storedDrafts(), tabs.map((tab) => tab.draft), ending);
      app = await startApp(home);
      await keepFailure(app, `session-drafts-${ending.replaceAll(' ', '-')}-again`, async () => {
        await hooks(app);
        await collectConsoleErrors(app);
        // Each tab clicked shows its own draft.
        for (const tab of [...tabs].reverse()) {
          await app.browser.$(`[data-testid="tab"][data-id="${tab.path}"]`).click();
          await waitFor(`${ending}: the draft of ${tab.path}`, () => app.browser.execute((p) => window.__kivoTest.text(p), tab.path).then((text) => text === tab.draft));
        }
        await waitFor('the editor showing it', () => app.browser.execute(() => document.querySelector('.cm-content')?.textContent.startsWith('draft 0 ✓')));
        await assertNoErrors(app);
      });
      await app.stop();
    } finally {
      home.cleanup();
    }
  }
});
