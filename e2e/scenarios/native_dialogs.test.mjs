// The desktop's own dialogs in the real window leave GTK sound behind them: the save chooser
// (Ctrl+N, Ctrl+S), the folder chooser (Ctrl+O) with a path typed into its location field
// (Ctrl+L) and the message box are each opened, hovered (until a tooltip shows, where one does)
// and cancelled; the window is then closed through the app's quit, and standard error holds no
// GTK warning or critical from any of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
// Before app.mjs: it starts the app through the wrapper that reports its exit status.
import { EXITED, closeWindow, kivoPid } from '../lib/quit.mjs';
const { withApp, waitFor, xdotool } = await import('../lib/app.mjs');

const haveX = existsSync('/usr/bin/xdotool') && existsSync('/usr/bin/xprop');

// GLib's log lines of the toolkit's own domains; the settings store's complaint that no session
// bus can be started (dconf) belongs to the machine, not to the app.
const FAULT = /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|Atk)-(WARNING|CRITICAL)\b|invalid (unclassed )?pointer|assertion .* failed/;
const faults = (app) => app.stderrLines(FAULT);

function xprop(id, ...atoms) {
  try {
    return execFileSync('xprop', ['-id', id, ...atoms], {
      env: { ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  } catch {
    return '';
  }
}

/** The app's shown X windows whose properties match `re`. */
function windows(pid, re) {
  let ids;
  try {
    ids = xdotool('search', '--onlyvisible', '--pid', pid, '--name', '.*').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
  return ids.filter((id) => re.test(xprop(id, 'WM_WINDOW_ROLE', '_NET_WM_WINDOW_TYPE')));
}
const chooser = (pid) => windows(pid, /GtkFileChooserDialog/)[0] ?? null;
const messageBox = (pid) => windows(pid, /_NET_WM_WINDOW_TYPE_DIALOG/).find((id) => !/GtkFileChooserDialog/.test(xprop(id, 'WM_WINDOW_ROLE'))) ?? null;
const tooltipShown = (pid) => windows(pid, /_NET_WM_WINDOW_TYPE_TOOLTIP/).length > 0;

function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  const n = (k) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(out)[1]);
  return { x: n('X'), y: n('Y'), width: n('WIDTH'), height: n('HEIGHT') };
}

/**
 * Moves the pointer down the chooser's places list until one of its rows shows its tooltip. A
 * loaded machine may be slow to show one, so the hover is given its time and the scenario goes on
 * without it: what is asserted is what reaches standard error, not the tooltip.
 */
async function hoverUntilTooltip(pid, id) {
  const g = geometry(id);
  let step = 0;
  try {
    await waitFor('a tooltip in the chooser', () => {
      const y = g.y + 40 + (step % 6) * 30;
      const x = g.x + 40 + (Math.floor(step / 6) % 3) * 30;
      step++;
      xdotool('mousemove', x, y);
      xdotool('mousemove', x + 1, y + 1);
      return tooltipShown(pid);
    }, 15000, 700);
  } catch {
    console.log('# no tooltip showed in the chooser; going on without it');
  }
}

/** A key pressed on the page by the real keyboard, with the pointer over the editor card. */
async function pageKey(app, key) {
  const win = await app.browser.getWindowRect();
  xdotool('mousemove', win.x + 700, win.y + 400, 'key', key);
}

/** Escape to the dialog `id` until it is gone (the first may only close a completion list). */
async function escape(id, gone) {
  await waitFor('the dialog to close', () => {
    if (gone()) return true;
    xdotool('windowfocus', id);
    xdotool('key', 'Escape');
    return false;
  }, 10000, 500);
}

/** Closes the window as its close button does; the page quits, the process ends with status 0. */
async function quit(app) {
  const failed = closeWindow(kivoPid(app));
  assert.equal(failed, null, failed);
  await app.waitForStderr(EXITED, 30000);
  assert.deepEqual(app.stderrLines(/^\[e2e\] kivo exited/), ['[e2e] kivo exited with status 0']);
}

const ready = (app) => waitFor('the page', () => app.browser.execute(() => !!document.querySelector('[data-testid=empty-state]')));
const tabCount = (app) => app.browser.execute(() => window.__kivoTest.tabs().length);
const projectRoots = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-testid=project-card]')].map((c) => c.dataset.root));

test('the save chooser, opened, hovered and cancelled, then quitting, leaves no GTK fault', { skip: !haveX && 'needs xdotool and xprop' }, async () => {
  await withApp('native-save-dialog', async (app) => {
    await ready(app);
    const pid = kivoPid(app);
    await pageKey(app, 'ctrl+n');
    await waitFor('the untitled tab', async () => (await tabCount(app)) === 1);
    await pageKey(app, 'ctrl+s');
    const id = await waitFor('the save chooser', () => chooser(pid), 10000);
    await hoverUntilTooltip(pid, id);
    await escape(id, () => !chooser(pid));
    // Cancelled: the tab is still the untitled one.
    assert.deepEqual(await app.browser.execute(() => window.__kivoTest.tabPaths()), [null]);
    await quit(app);
    assert.deepEqual(faults(app), []);
  });
});

test('the folder chooser with a path typed into its location field, cancelled, then quitting, leaves no GTK fault', { skip: !haveX && 'needs xdotool and xprop' }, async () => {
  await withApp('native-folder-typed', async (app, home) => {
    await ready(app);
    const pid = kivoPid(app);
    await pageKey(app, 'ctrl+o');
    const id = await waitFor('the folder chooser', () => chooser(pid), 10000);
    await hoverUntilTooltip(pid, id);
    xdotool('windowfocus', id);
    xdotool('key', 'ctrl+l');
    // A folder that does not exist: the field has nothing to complete from while the person goes
    // on typing a name inside it.
    xdotool('type', '--delay', '30', '--', join(home.home, 'not-there', 'abcde'));
    await escape(id, () => !chooser(pid));
    assert.deepEqual(await projectRoots(app), []);
    await quit(app);
    assert.deepEqual(faults(app), []);
  });
});

test('the message box, answered by Escape, then quitting, leaves no GTK fault', { skip: !haveX && 'needs xdotool and xprop' }, async () => {
  await withApp('native-message-box', async (app) => {
    await ready(app);
    const pid = kivoPid(app);
    await app.browser.execute(() => {
      window.__answer = 'pending';
      window.__KIVO__.dialog
        .message({ title: 'Kivo', message: 'Close the project?', kind: 'warning', buttons: 'yesNo' })
        .then((yes) => { window.__answer = yes; });
    });
    const id = await waitFor('the message box', () => messageBox(pid), 10000);
    await escape(id, () => !messageBox(pid));
    await waitFor('the answer', async () => (await app.browser.execute(() => window.__answer)) === false);
    await quit(app);
    assert.deepEqual(faults(app), []);
  });
});
