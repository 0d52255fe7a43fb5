// Checks of the page that several scenarios make: its console errors and the page's own error
// log lines, and whether an element is there.
import assert from 'node:assert/strict';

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
