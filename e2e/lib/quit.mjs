// Quitting the real app from a scenario: a wrapper that reports the app's exit status on standard
// error (the driver's log carries it), and the window's close button as an X client message.
// Import this before app.mjs: it points KIVO_BINARY at the wrapper.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const real = process.env.KIVO_REAL_BINARY || process.env.KIVO_BINARY || resolve(import.meta.dirname, '..', '..', 'build', 'kivo');
process.env.KIVO_REAL_BINARY = real;

/**
 * A wrapper that starts the app with the shell line `launch` (in the background,
 * "$KIVO_REAL_BINARY" "$@"), names its pid and reports its exit status; its path, for startApp's
 * `binary`. The wrapper is removed when the test process exits.
 */
export function writeWrapper(launch) {
  const wrapperDir = mkdtempSync(join(tmpdir(), 'kivo-e2e-wrapper-'));
  const wrapper = join(wrapperDir, 'kivo');
  writeFileSync(wrapper, [
    '#!/bin/sh',
    launch,
    'pid=$!',
    'echo "[e2e] kivo pid $pid" >&2',
    'wait "$pid"',
    'status=$?',
    'echo "[e2e] kivo exited with status $status" >&2',
    'exit "$status"',
    '',
  ].join('\n'));
  chmodSync(wrapper, 0o755);
  process.on('exit', () => rmSync(wrapperDir, { recursive: true, force: true }));
  return wrapper;
}

/** Points KIVO_BINARY at writeWrapper(launch). app.mjs reads KIVO_BINARY when it is first imported: call this before. */
export function wrapApp(launch) {
  process.env.KIVO_BINARY = writeWrapper(launch);
}

wrapApp('"$KIVO_REAL_BINARY" "$@" &');

export const EXITED = /^\[e2e\] kivo exited with status \d+$/;

export function kivoPid(app) {
  const line = app.stderrLines(/^\[e2e\] kivo pid \d+$/)[0];
  if (!line) throw new Error('the wrapper did not name the app process');
  return Number(line.split(' ').at(-1));
}

const xEnv = () => ({ ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY });

const closeRequest = String.raw`
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d: sys.exit(2)
for w in sys.argv[1:]:
    e = Event()
    e.xclient.type = 33
    e.xclient.window = int(w)
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(w), 0, 0, ctypes.byref(e))
x.XFlush(d)
`;

// The X windows titled "Kivo" of this app process (an earlier scenario's window may still be
// going away on the same display).
function kivoWindows(pid) {
  const r = spawnSync('xdotool', ['search', '--pid', String(pid), '--name', '^Kivo$'], { encoding: 'utf8', env: xEnv() });
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
}

/**
 * What the window's close button sends, the X client message WM_DELETE_WINDOW (no window manager
 * runs under Xvfb to send it): null once sent, else why it could not be.
 */
export function closeWindow(pid) {
  const windows = kivoWindows(pid);
  if (windows.length === 0) return 'no window titled Kivo found by xdotool';
  const r = spawnSync('python3', ['-c', closeRequest, ...windows], { encoding: 'utf8', env: xEnv() });
  return r.status === 0 ? null : `python3 could not send the close request (${r.status}): ${r.stderr}`;
}

export function pressCloseButton(pid) {
  const failed = closeWindow(pid);
  if (failed) throw new Error(failed);
}

/**
 * The window's close button, then "Quit without saving" in the question about unsaved tabs: the
 * edits stay as drafts of the stored session. Waits for a clean exit and ends the driver (the
 * browser is gone, and ending its WebDriver session could wait for ever).
 */
export async function quitKeepingDrafts(app) {
  pressCloseButton(kivoPid(app));
  const discard = await app.browser.$('[data-testid="alert-action-discard"]');
  await discard.waitForDisplayed({ timeout: 15000 });
  // The window may be gone before the click's answer comes back; the exit status tells.
  await discard.click().catch(() => {});
  await app.waitForStderr(EXITED, 20000);
  if (app.stderrLines(EXITED).join() !== '[e2e] kivo exited with status 0') throw new Error(`the app did not quit cleanly: ${app.stderrLines(EXITED)}`);
  await app.driver.stop();
}

/** The session saved, then the app killed with SIGKILL: nothing of a quit runs. Ends the driver. */
export async function crashAfterSave(app) {
  if ((await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done))) !== true) throw new Error('the session was not saved');
  process.kill(kivoPid(app), 'SIGKILL');
  await app.waitForStderr(EXITED, 20000);
  await app.driver.stop();
}
