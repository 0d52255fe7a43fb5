// A start that cannot go on, as an ordinary user meets it: the data folder belongs to another
// user (what one start as root leaves behind). Started from the desktop, nobody reads standard
// error, so the reason shows in a message window; once it is closed the process ends with a
// failure status. Without a display the reason still goes to standard error.
//
// The app is started directly (not through WebDriver) as the unprivileged user 65534, with a data
// folder that root made; the test needs root to make it so, which CI is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay } from '../lib/display.mjs';
import { binary, makeHome, waitFor, xdotool } from '../lib/app.mjs';

const USER = 65534;
const asRoot = process.getuid() === 0;

/** A home of the user whose data folder is root's. */
function homeWithForeignDataFolder() {
  const home = makeHome('kivo-e2e-start-');
  chmodSync(home.home, 0o755);
  const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  for (const dir of [home.home, home.env.XDG_RUNTIME_DIR, join(home.home, '.local'), home.env.XDG_DATA_HOME])
    chownSync(dir, USER, USER);
  return { ...home, data };
}

/** Starts the binary as the user; resolves with its exit status and standard error. */
function startAsUser(env) {
  const child = spawn('setpriv', [`--reuid=${USER}`, `--regid=${USER}`, '--clear-groups', binary], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, ended };
}

test('a data folder of another user stops the start with a message window and a failure status', { skip: !asRoot && 'needs root to make a folder of another user' }, async () => {
  const display = await ensureDisplay();
  const home = homeWithForeignDataFolder();
  const { child, ended } = startAsUser({ ...home.env, DISPLAY: display });
  try {
    // The message window is the only window: the main window never opens.
    const id = await waitFor('the message window', () => xdotool('search', '--onlyvisible', '--name', '^Kivo$').trim().split('\n')[0]);
    const geometry = xdotool('getwindowgeometry', '--shell', id);
    const width = Number(/WIDTH=(\d+)/.exec(geometry)[1]);
    assert.ok(width > 200, `a message window with room for the reason, not ${geometry}`);
    let done = false;
    ended.then(() => (done = true));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(done, false, 'the process waits for the message to be read');
    // Escape closes it, with the pointer on it (there is no window manager to give it the focus).
    const x = Number(/X=(-?\d+)/.exec(geometry)[1]) + 40;
    const y = Number(/Y=(-?\d+)/.exec(geometry)[1]) + 40;
    xdotool('mousemove', x, y);
    xdotool('key', 'Escape');
    const { code, stderr } = await Promise.race([ended, new Promise((_, reject) => setTimeout(() => reject(new Error('the process did not end once the message was closed')), 15000))]);
    assert.equal(code, 1);
    assert.match(stderr, new RegExp(`data folder ${home.data.replace(/[.]/g, '\\.')}, which belongs to the user root`));
  } finally {
    child.kill('SIGKILL');
    home.cleanup();
  }
});

test('without a display the reason goes to standard error and the status fails', { skip: !asRoot && 'needs root to make a folder of another user' }, async () => {
  const home = homeWithForeignDataFolder();
  try {
    const { code, stderr } = await startAsUser(home.env).ended;
    assert.equal(code, 1);
    assert.match(stderr, /\[kivo\] Kivo keeps its state in the data folder .*, which belongs to the user root/);
  } finally {
    home.cleanup();
  }
});
