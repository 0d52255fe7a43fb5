// Ctrl+C and SIGTERM in the real window: a SIGINT to the process group the app was started in
// (what a terminal's Ctrl+C sends) and a SIGTERM to the app quit it as closing the window does,
// through the page's quit flow that saves the session; WebKit's helper processes, started in
// that group, are not hit by the signal meant for the app.
//
// The app runs under a wrapper that starts it as the leader of a process group of its own, as
// an interactive shell starts a job, and reports its pid and exit status on standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeWindow, wrapApp, writeWrapper } from '../lib/quit.mjs';

// A shell without job control starts a background job with SIGINT ignored; a terminal's job
// has it at its default, as here.
wrapApp('perl -e \'$SIG{INT} = $SIG{QUIT} = "DEFAULT"; setpgrp(0, 0); exec { $ARGV[0] } @ARGV or die "exec: $!"\' "$KIVO_REAL_BINARY" "$@" &');
const { artifacts, makeHome, startApp, waitFor } = await import('../lib/app.mjs');

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) };
  } catch {
    return null;
  }
}

function comm(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; }
}

// The app's WebKit helper processes: its children named WebKit….
function helpers(pid) {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number)
    .filter((p) => stat(p)?.ppid === pid && comm(p).startsWith('WebKit'));
}

for (const { name, tag, send } of [
  { name: 'SIGINT to the group the app was started in', tag: 'sigint', send: (pid) => process.kill(-pid, 'SIGINT') },
  { name: 'SIGTERM to the app', tag: 'sigterm', send: (pid) => process.kill(pid, 'SIGTERM') },
]) {
  test(`${name} quits through the page's quit flow, which saves the session`, async () => {
    const home = makeHome();
    const session = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json');
    let app;
    let pid = 0;
    try {
      app = await startApp(home);
      await app.waitForStderr(/frontend up/);
      const line = app.stderrLines(/^\[e2e\] kivo pid \d+$/)[0];
      pid = Number(line.split(' ').at(-1));
      const started = await waitFor('the page\'s process', () => helpers(pid).find((p) => comm(p).startsWith('WebKitWebProc')));
      assert.ok(!existsSync(session));

      const sent = Date.now();
      send(pid);
      await app.waitForStderr(/^\[e2e\] kivo exited with status \d+$/, 15000);
      console.log(`# ${tag}: the app ended ${Date.now() - sent} ms after the signal`);
      assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
      assert.deepEqual(app.stderrLines(/the page's process ended/), []);
      assert.equal(JSON.parse(readFileSync(session, 'utf8')).version, 1);
      await waitFor('the page\'s process to end with the app', () => stat(started) === null || stat(started).state === 'Z');
    } catch (e) {
      if (app) {
        mkdirSync(artifacts, { recursive: true });
        writeFileSync(join(artifacts, `signals-${tag}-stderr.txt`), app.stderr());
        try { await app.screenshot(`signals-${tag}-failed`); } catch {}
      }
      throw e;
    } finally {
      // The app left the driver's process group, so the driver's clean-up does not reach it.
      if (pid && stat(pid)) process.kill(pid, 'SIGKILL');
      if (app) await app.stop();
      home.cleanup();
    }
  });
}

// Started as the leader of a session of its own (as a desktop starts an app), the app and WebKit's
// helper processes share its process group: a logout or a shell's kill of the group signals them
// all at once, the page's process with the app. The page still saves the session, the unsaved
// edit of an open file kept as its draft, and the app ends, asking nothing.
const leader = writeWrapper('perl -e \'use POSIX (); $SIG{INT} = $SIG{QUIT} = "DEFAULT"; POSIX::setsid() > 0 or die "setsid: $!"; exec { $ARGV[0] } @ARGV or die "exec: $!"\' "$KIVO_REAL_BINARY" "$@" &');

function session(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[3]);
  } catch {
    return null;
  }
}

for (const { signal, asking } of [
  { signal: 'SIGTERM', asking: false },
  { signal: 'SIGINT', asking: false },
  // A logout while the window's close waits on the unsaved-changes question.
  { signal: 'SIGTERM', asking: true },
]) {
  test(`${signal} to the whole group of an app that leads its session saves the draft and quits${asking ? ', a question open' : ''}`, async () => {
    const home = makeHome();
    const stored = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json');
    const file = join(home.home, 'plan.txt');
    writeFileSync(file, 'saved line\n');
    let app;
    let pid = 0;
    try {
      app = await startApp(home, { binary: leader });
      await app.waitForStderr(/frontend up/);
      pid = Number(app.stderrLines(/^\[e2e\] kivo pid \d+$/)[0].split(' ').at(-1));
      assert.equal(session(pid), pid, 'the app leads its own session');
      const page = await waitFor('the page\'s process', () => helpers(pid).find((p) => comm(p).startsWith('WebKitWebProc')));
      assert.equal(stat(page).pgrp, pid, 'the page\'s process is in the app\'s group');

      await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(done), file);
      await app.browser.$('.cm-content').click();
      await app.browser.keys('typed ');
      await waitFor('the tab dirty', () => app.browser.execute(() => window.__kivoTest.tabs().some((t) => t.dirty)));

      if (asking) {
        assert.equal(closeWindow(pid), null);
        await waitFor('the unsaved-changes question', () => app.browser.execute(() =>
          !!document.querySelector('[data-testid="alert-action-save"]')));
      }

      const sent = Date.now();
      process.kill(-pid, signal);
      await app.waitForStderr(/^\[e2e\] kivo exited with status \d+$/, 10000);
      console.log(`# ${signal} to the group: the app ended ${Date.now() - sent} ms after the signal`);
      assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
      assert.deepEqual(app.stderrLines(/the page's process ended/), []);
      const tabs = JSON.parse(readFileSync(stored, 'utf8')).tabs;
      assert.deepEqual(tabs.map((t) => t.path), [file]);
      // Typed where the click put the cursor.
      assert.match(tabs[0].draft, /typed /);
      assert.equal(tabs[0].draft.replace('typed ', ''), 'saved line\n');
      assert.equal(readFileSync(file, 'utf8'), 'saved line\n', 'the file itself is left as it was');
      await waitFor('the page\'s process to end with the app', () => stat(page) === null || stat(page).state === 'Z');
    } catch (e) {
      if (app) {
        mkdirSync(artifacts, { recursive: true });
        writeFileSync(join(artifacts, `signals-group-${signal}${asking ? '-asking' : ''}-stderr.txt`), app.stderr());
        try { await app.screenshot(`signals-group-${signal}${asking ? '-asking' : ''}-failed`); } catch {}
      }
      throw e;
    } finally {
      // The app left the driver's session, so the driver's clean-up does not reach it.
      if (pid && stat(pid)) process.kill(-pid, 'SIGKILL');
      if (app) await app.stop();
      home.cleanup();
    }
  });
}
