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
import { wrapApp } from '../lib/quit.mjs';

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
