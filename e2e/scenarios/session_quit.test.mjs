// The stored session and the quit protocol in the real window: a save answers a checkpoint, a
// quit with a stale checkpoint is refused and the window stays, closing the window only tells the
// page, and a quit with the fresh checkpoint ends every terminal and the process with status 0.
//
// The app runs under a small wrapper that reports its exit status on standard error, which the
// driver's log carries; that is how the scenario knows the status without being the parent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
// Before app.mjs: it starts the app through the wrapper that reports its exit status.
import { closeWindow, kivoPid } from '../lib/quit.mjs';
const { withApp, makeHome, startApp, waitFor } = await import('../lib/app.mjs');

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Lines the app writes about failures of its own; the one about the translucent background is
// expected without a compositor.
function failureLines(app) {
  return app.stderrLines(/^\[kivo\] /).filter((l) => !l.startsWith('[kivo] vibrancy se nepodařilo aplikovat'));
}

// A payload as the page builds it, with one terminal session.
function payload(home, savedAt) {
  return JSON.stringify({
    version: 1,
    savedAt,
    projects: [home.home],
    activeProject: home.home,
    tabs: [{ path: join(home.home, 'notes.md'), draft: 'not saved yet' }],
    activeTab: join(home.home, 'notes.md'),
    sessions: [{ projectRoot: home.home, name: 'Terminal 1', cwd: home.home, agent: null, agentSessionId: null,
      history: '$ echo hi\r\nhi\r\n', active: true }],
    layout: { sidebarWidth: 280, termHeight: 248, termVisible: true, editorCollapsed: false },
  });
}

// The page answers a quit request itself (it saves and quits) and saves on its own timers; to
// drive the back end's protocol alone, the scenarios run in a document without the page that
// still has the bridge.
async function leavePage(app) {
  await app.browser.url('kivo://localhost/_app/version.json');
}

async function countQuitRequests(app) {
  await leavePage(app);
  await waitFor('the bridge', () => app.browser.execute(() => typeof window.__KIVO__ === 'object'));
  await app.browser.execute(() => {
    window.__quitRequests = 0;
    window.__KIVO__.listen('kivo://quit-requested', () => { window.__quitRequests++; });
  });
}
const quitRequests = (app) => app.browser.execute(() => window.__quitRequests);

// A terminal whose shell reports its process id; none while terminals are not built.
async function spawnShell(app, home) {
  const r = await app.browser.executeAsync((cwd, done) => {
    window.__shellOut = '';
    const channel = new window.__KIVO__.Channel((piece) => {
      window.__shellOut += typeof piece === 'string' ? piece : String.fromCharCode(...piece);
    });
    window.__KIVO__.invoke('pty_spawn', { cols: 80, rows: 24, cwd, onData: channel })
      .then((id) => done({ ok: id }), (e) => done({ err: String(e) }));
  }, home.home);
  if (r.err === 'not-implemented') return null;
  assert.ok(!('err' in r), `pty_spawn: ${r.err}`);
  // Hang-ups are ignored, so the shell cannot end merely because the app's side of the terminal
  // closes at exit: only the ending of every terminal at quit ends it.
  await app.invoke('pty_write', { id: r.ok, data: 'trap "" HUP TERM; echo "SHELL""PID=$$"\r' });
  const out = await waitFor('the shell to report its pid', async () => {
    const text = await app.browser.execute(() => window.__shellOut);
    return /SHELLPID=(\d+)/.exec(text);
  });
  return Number(out[1]);
}


test('a stale checkpoint keeps the app open, closing the window only asks the page, a fresh one exits 0', async (t) => {
  await withApp('session-quit', async (app, home) => {
    await countQuitRequests(app);
    const shell = await spawnShell(app, home);
    if (shell === null) t.diagnostic('terminals still answer "not-implemented": the check that they end is skipped');

    const older = await app.invoke('session_save', { payload: payload(home, 1) });
    const checkpoint = await app.invoke('session_save', { payload: payload(home, 2) });
    assert.match(checkpoint, /^v1-[0-9a-f]+-[0-9a-f]{16}$/);
    assert.notEqual(older, checkpoint);
    const stored = readFileSync(join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json'), 'utf8');
    assert.equal(stored, payload(home, 2));

    assert.deepEqual(await app.call('confirm_quit', { checkpoint: older }), { err: 'session-checkpoint-mismatch' });
    assert.deepEqual(await app.call('confirm_quit', {}), {
      err: 'invalid arguments for command "confirm_quit": the required key "checkpoint" is missing',
    });
    assert.match(await app.browser.getUrl(), /^kivo:\/\/localhost\//);
    const pid = kivoPid(app);
    assert.ok(alive(pid));
    if (shell !== null) assert.ok(alive(shell), 'the terminal survives a refused quit');

    // The close button, twice: each time the page is told and the window stays.
    if (!existsSync('/usr/bin/xdotool')) {
      t.diagnostic('no xdotool: the close button is not tried');
    } else {
      for (const n of [1, 2]) {
        const failed = closeWindow(pid);
        if (failed) {
          t.diagnostic(`the close button is not tried: ${failed}`);
          break;
        }
        await waitFor(`quit request ${n}`, async () => (await quitRequests(app)) === n);
        assert.match(await app.browser.getUrl(), /^kivo:\/\/localhost\//);
      }
    }
    // An exit request from outside (as Quit in the menu makes) is refused the same way.
    const before = await quitRequests(app);
    process.kill(pid, 'SIGTERM');
    await waitFor('the quit request of SIGTERM', async () => (await quitRequests(app)) === before + 1);
    assert.ok(alive(pid));
    assert.equal(await app.invoke('session_load'), JSON.stringify(JSON.parse(payload(home, 2)))
      .replace('"termHeight":248', '"termHeight":248.0').replace('"sidebarWidth":280', '"sidebarWidth":280.0'));

    // The fresh checkpoint: the answer may never arrive, so the call is not awaited.
    await app.browser.execute((cp) => { window.__KIVO__.invoke('confirm_quit', { checkpoint: cp }); }, checkpoint);
    await app.waitForStderr(/^\[e2e\] kivo exited with status \d+$/, 20000);
    assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
    assert.ok(!alive(pid));
    if (shell !== null) {
      const survived = alive(shell);
      if (survived) process.kill(shell, 'SIGKILL');
      assert.ok(!survived, 'every terminal ended before the exit');
    }
    assert.deepEqual(failureLines(app), []);
  });
});

test('with the session discarded the app quits without a checkpoint and leaves the stored files alone', async () => {
  const home = makeHome();
  try {
    const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
    let app = await startApp(home);
    try {
      await countQuitRequests(app);
      const checkpoint = await app.invoke('session_save', { payload: payload(home, 7) });
      writeFileSync(join(data, 'session.json'), 'damaged by hand');
      assert.deepEqual(await app.call('confirm_quit', { checkpoint }), { err: 'invalid-session' });
      await app.browser.execute(() => { window.__KIVO__.invoke('confirm_quit', { discardSession: true }); });
      await app.waitForStderr(/^\[e2e\] kivo exited with status \d+$/, 20000);
      assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
      assert.equal(readFileSync(join(data, 'session.json'), 'utf8'), 'damaged by hand');
    } finally {
      await app.stop();
    }
    // The next start restores the last-good copy, keeps the damaged file aside and says so. The
    // page restores it at start and may save it again, so the session is recognised by its content.
    app = await startApp(home);
    try {
      // The page's own load is the one that falls back: wait for its notice before loading again.
      const toastText = () => app.browser.execute(() => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent).join('\n'));
      await waitFor('the notice of the older copy', async () => /restored the last good copy.*invalid-session/.test(await toastText()), 30000);
      await app.screenshot('session-recovered-glass');
      const restored = JSON.parse(await app.invoke('session_load'));
      assert.deepEqual(restored.projects, [home.home]);
      const aside = readdirSync(data).filter((n) => n.startsWith('session.json.bad-'));
      assert.equal(aside.length, 1);
      assert.equal(readFileSync(join(data, aside[0]), 'utf8'), 'damaged by hand');
    } finally {
      await app.stop();
    }
  } finally {
    home.cleanup();
  }
});

test('release notes come from the change log; no installed version without an install', async () => {
  await withApp('release-notes', async (app) => {
    await waitFor('the bridge', () => app.browser.execute(() => typeof window.__KIVO__ === 'object'));
    assert.equal(await app.invoke('installed_version'), null);
    const history = await app.invoke('release_notes_history');
    assert.equal(history[0].version, '0.10.4');
    assert.ok(history[0].body.length > 0);
    const notes = await app.invoke('release_notes', { version: '0.10.4', since: null });
    assert.deepEqual(notes.map((s) => s.version), ['0.10.4']);
  });
});

test('closing the window with nothing unsaved saves the session and quits; the next start restores it', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) {
    t.skip('no xdotool to press the close button');
    return;
  }
  const home = makeHome();
  try {
    let app = await startApp(home);
    try {
      await app.waitForStderr(/frontend up/);
      const pid = kivoPid(app);
      const failed = closeWindow(pid);
      assert.equal(failed, null, failed);
      await app.waitForStderr(/^\[e2e\] kivo exited with status \d+$/, 20000);
      assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
      assert.deepEqual(failureLines(app), []);
    } finally {
      await app.stop();
    }
    const stored = JSON.parse(readFileSync(join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json'), 'utf8'));
    assert.equal(stored.version, 1);
    app = await startApp(home);
    try {
      await app.waitForStderr(/frontend up/);
      assert.equal(JSON.parse(await app.invoke('session_load')).version, 1);
    } finally {
      await app.stop();
    }
  } finally {
    home.cleanup();
  }
});

test('temporary files that interrupted writes left in the data folder are removed at start', async () => {
  const home = makeHome();
  // A running Kivo: a program file named kivo (a copy of sleep) that writes nothing.
  const program = join(home.home, 'bin', 'kivo');
  mkdirSync(join(home.home, 'bin'));
  copyFileSync('/bin/sleep', program);
  chmodSync(program, 0o755);
  const kivo = spawn(program, ['300'], { stdio: 'ignore' });
  try {
    await waitFor('the other Kivo', () => readFileSync(`/proc/${kivo.pid}/comm`, 'utf8').trim() === 'kivo');
    const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
    const notes = join(data, 'private-notes', 'p-0123456789abcdef');
    mkdirSync(notes, { recursive: true });
    mkdirSync(join(data, 'zsh'));
    const ended = spawnSync('true').pid;  // a writer that is gone
    // Just written, and removed all the same: their writers are not running Kivo.
    const stale = [
      join(data, `.session.json.${ended}-3.kivo-tmp`),
      join(data, 'zsh', `..zshrc.${ended}-4.kivo-tmp`),
      join(notes, `.n.md.${ended}-5.kivo-tmp`),
      // The number of a running program that is not Kivo (this test's own).
      join(data, `.session.last-good.json.${process.pid}-6.kivo-tmp`),
    ];
    // A user's note, a name of another pattern, the file of a Kivo still running, and the copy
    // of a note's old text that a save in place cut short left beside it.
    const kept = [
      join(notes, 'n.md'),
      join(notes, '.n.md.kivo-tmp'),
      join(data, `.session.json.${kivo.pid}-6.kivo-tmp`),
      join(notes, `.n.md.${ended}-7.kivo-bak`),
    ];
    for (const file of [...stale, ...kept]) writeFileSync(file, 'half written');
    await withApp('session-temp-sweep', async () => {
      await waitFor('the stale temporary files to be removed', () => stale.every((f) => !existsSync(f)));
    }, { home });
    for (const file of kept) assert.ok(existsSync(file), file);
  } finally {
    kivo.kill('SIGKILL');
    home.cleanup();
  }
});
