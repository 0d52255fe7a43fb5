// The editor's tabs as the page's test hooks see them, and the few steps the editor scenarios
// share: a project opened, a file opened in a tab, the theme switched.
import assert from 'node:assert/strict';
import { waitFor } from './app.mjs';

export const tabs = (app) => app.browser.execute(() => window.__kivoTest.tabs());
export const tabOf = async (app, id) => (await tabs(app)).find((t) => t.id === id);
export const textOf = (app, id) => app.browser.execute((i) => window.__kivoTest.text(i), id);

export async function openProject(app, root) {
  // The page's own script may still be loading on a busy machine.
  await waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
}

export const openFile = (app, path) =>
  app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), path);

export async function setTheme(app, theme) {
  await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
  await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
}
