// Checks of the page that several scenarios make: its console errors and the page's own error
// log lines, and whether an element is there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, makeHome, withApp } from './app.mjs';

/** Starts collecting the page's console errors; call once the page has loaded. */
export async function collectConsoleErrors(app) {
  await app.browser.execute(() => {
    window.__consoleErrors = [];
    const original = console.error.bind(console);
    console.error = (...args) => {
      window.__consoleErrors.push(args.map(String).join(' '));
      original(...args);
    };
  });
}

/** No console error since `collectConsoleErrors`, and no error line the page logged. */
export async function assertNoErrors(app) {
  assert.deepEqual(await app.browser.execute(() => window.__consoleErrors), []);
  assert.deepEqual(app.stderrLines(/\[kivo:frontend:error\]/), []);
}

export const present = (app, sel) => app.browser.execute((s) => !!document.querySelector(s), sel);

/** Whether the app's page process has loaded the app's extension (large answers, channel batches). */
export function pageExtensionLoaded(app) {
  const children = (pid) => execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)]).toString().split(/\s+/).filter(Boolean);
  const kivo = children(app.driver.proc.pid);
  const pages = kivo.flatMap(children).filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  assert.equal(pages.length, 1, 'one page process');
  return readFileSync(`/proc/${pages[0]}/maps`, 'utf8').includes('libkivo-page.so');
}

/**
 * Runs `run(app, home)` in an app whose binary sits alone in a folder of its own, so that its page
 * process finds no extension and everything takes the way without it.
 */
export async function withAppWithoutExtension(name, run, options = {}) {
  const home = makeHome('kivo-e2e-alone-');
  try {
    const alone = join(home.home, 'bin', 'kivo');
    mkdirSync(join(home.home, 'bin'));
    copyFileSync(binary, alone);
    execFileSync('chmod', ['+x', alone]);
    await withApp(name, async (app) => {
      assert.equal(pageExtensionLoaded(app), false, 'the page process has no extension');
      await run(app, home);
    }, { ...options, home, binary: alone });
  } finally {
    home.cleanup();
  }
}
