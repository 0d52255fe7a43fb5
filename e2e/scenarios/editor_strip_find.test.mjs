// The tab strip as a person sees it in the real window: two tabs of one file name in one project
// read differently; no tab is drawn under the editor card's collapse button, whichever is
// active, in a wide window and in the smallest one, and a tab clicked at the strip's end comes
// into view whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
const { waitFor, withApp, xdotool } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors } = await import('../lib/page.mjs');
const { openFile, openProject, setTheme, tabOf, tabs } = await import('../lib/tabs.mjs');
const { pageOrigin } = await import('../lib/drag.mjs');

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Writes `files` (relative path → text) under `root`. */
function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    const path = join(root, rel);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
  }
}

/** What each tab shows, by its id: its name and its scope label as drawn. */
const tabTexts = (app) => app.browser.execute(() =>
  Object.fromEntries([...document.querySelectorAll('[data-testid=tab]')].map((t) => [
    t.dataset.id,
    [t.querySelector('.tab-name')?.textContent, t.querySelector('.tab-scope')?.textContent].filter(Boolean).join(' ')
  ])));

/**
 * The strip measured as drawn: every tab's visible part (its box cut by the strip's), whether it
 * meets the collapse button's box, and whether the active tab is wholly in view.
 */
const stripPlaces = (app) => app.browser.execute(() => {
  const box = (el) => el.getBoundingClientRect();
  const strip = box(document.querySelector('[data-testid=tabstrip]'));
  const button = box(document.querySelector('[data-testid=editor-collapse]'));
  const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const under = [];
  let active = null;
  for (const tab of document.querySelectorAll('[data-testid=tab]')) {
    const r = box(tab);
    const seen = { left: Math.max(r.left, strip.left), right: Math.min(r.right, strip.right), top: Math.max(r.top, strip.top), bottom: Math.min(r.bottom, strip.bottom) };
    if (seen.right > seen.left && meets(seen, button)) under.push(`${tab.dataset.id} ${Math.round(seen.left)}..${Math.round(seen.right)}`);
    if (tab.classList.contains('active')) active = { whole: r.left >= strip.left - 0.5 && r.right <= strip.right + 0.5, at: `${Math.round(r.left)}..${Math.round(r.right)}` };
  }
  return { under, active, strip: `${Math.round(strip.left)}..${Math.round(strip.right)}`, button: `${Math.round(button.left)}..${Math.round(button.right)}`, scrolls: document.querySelector('[data-testid=tabstrip]').scrollWidth > document.querySelector('[data-testid=tabstrip]').clientWidth };
});

test('two tabs of one name read differently; no tab lies under the collapse button, whichever is active', async () => {
  await withApp('editor-strip', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'express');
    writeTree(root, {
      'lib/middleware/auth.js': 'module.exports = function auth() {};\n',
      'test/acceptance/auth.js': "require('../../lib/middleware/auth');\n",
      ...Object.fromEntries(['router', 'view', 'request', 'response', 'application', 'utils', 'express', 'query'].map((n) => [`lib/${n}.js`, `// ${n}\n`]))
    });
    await openProject(app, root);
    const auth = [join(root, 'lib/middleware/auth.js'), join(root, 'test/acceptance/auth.js')];
    for (const p of auth) {
      await openFile(app, p);
      await waitFor(`the tab of ${p}`, async () => (await tabOf(app, p))?.active);
    }
    const texts = await tabTexts(app);
    assert.equal(texts[auth[0]], 'auth.js middleware');
    assert.equal(texts[auth[1]], 'auth.js acceptance');

    const others = ['router', 'view', 'request', 'response', 'application', 'utils', 'express', 'query'].map((n) => join(root, `lib/${n}.js`));
    for (const p of others) await openFile(app, p);
    const ids = [...auth, ...others];
    await waitFor('ten tabs', async () => (await tabs(app)).length === 10);

    for (const [width, height] of [[1360, 860], [800, 520]]) {
      await app.browser.setWindowSize(width, height);
      await waitFor(`a ${width}x${height} window`, () => app.browser.execute((w) => window.innerWidth === w, width));
      // Every tab active in turn, from both ends of the strip.
      for (const id of [...ids, ...[...ids].reverse()]) {
        await openFile(app, id);
        await waitFor(`${id} active, whole and nothing under the button in ${width}x${height}`, async () => {
          const places = await stripPlaces(app);
          return (await tabOf(app, id))?.active && places.active?.whole && places.under.length === 0;
        }, 3000).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await stripPlaces(app))}`);
        });
      }
      assert.ok((await stripPlaces(app)).scrolls, `ten tabs scroll in ${width}x${height}`);
    }

    // A real click on the tab cut by the strip's right end brings it in whole.
    await openFile(app, ids[0]);
    const cut = await waitFor('a tab cut at the strip\'s end', () => app.browser.execute(() => {
      const strip = document.querySelector('[data-testid=tabstrip]').getBoundingClientRect();
      const tab = [...document.querySelectorAll('[data-testid=tab]')].find((t) => {
        const r = t.getBoundingClientRect();
        return r.left < strip.right - 12 && r.right > strip.right;
      });
      if (!tab) return null;
      const r = tab.getBoundingClientRect();
      return { id: tab.dataset.id, x: (r.left + strip.right) / 2, y: r.top + r.height / 2 };
    }));
    const origin = await pageOrigin(app);
    xdotool('mousemove', Math.round(origin.x + cut.x), Math.round(origin.y + cut.y));
    await pause(50);
    xdotool('click', 1);
    await waitFor('the clicked tab active and whole', async () => {
      const places = await stripPlaces(app);
      return (await tabOf(app, cut.id))?.active && places.active?.whole && places.under.length === 0;
    }, 3000);
    await app.screenshot('editor-strip-small-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-strip-small-zenith');
    await setTheme(app, 'glass');

    await app.browser.setWindowSize(1360, 860);
    await waitFor('the wide window', () => app.browser.execute(() => window.innerWidth === 1360));
    await openFile(app, auth[1]);
    await waitFor('the acceptance tab whole', async () => (await stripPlaces(app)).active?.whole);
    await app.screenshot('editor-strip-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-strip-zenith');
    await assertNoErrors(app);
  });
});
