// The ship page in the real window: a panel's texts, a project opened through the page, the
// sidebar swiped to the ship page by a real click on the project's chip, and a screenshot in
// each theme.
import assert from 'node:assert/strict';
import { waitFor } from './app.mjs';

/** The trimmed text of the element with `data-testid` `id`, or null. */
export const text = (app, id) =>
  app.browser.execute((t) => document.querySelector(`[data-testid="${t}"]`)?.textContent?.trim() ?? null, id);

export async function openProject(app, root) {
  await waitFor('the page hooks', () => app.browser.execute(() => !!window.__kivoTest));
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
}

/** A real click on the project card's ship chip: it swipes the sidebar to the ship page. */
export async function openShipPage(app, name) {
  await waitFor('the ship chip', () => app.browser.execute((n) =>
    [...document.querySelectorAll('[data-testid="project-card"]')].some((c) =>
      c.textContent.includes(n) && c.querySelector('.ship-chip')), name));
  const chip = await app.browser.$('.ship-chip');
  await chip.click();
  await waitFor('the ship page', async () => (await text(app, 'work-position')) === '3 / 3' &&
    app.browser.execute(() => {
      const panel = document.querySelector('[data-testid="ship-panel"]');
      const r = panel?.getBoundingClientRect();
      const side = document.querySelector('[data-testid="sidebar"]').getBoundingClientRect();
      return !!r && Math.abs(r.left - side.left) < 4;
    }));
  // The sidebar lays itself out on its own: the strip still spans its three pages and the panel
  // fills its page to the bottom, its foot there and not halfway down.
  const box = await app.browser.execute(() => {
    const viewport = document.querySelector('[data-testid="work-viewport"]');
    const panel = document.querySelector('[data-testid="ship-panel"]').getBoundingClientRect();
    return { scroll: viewport.scrollWidth, width: viewport.clientWidth, height: viewport.clientHeight, panel: Math.round(panel.height),
      pages: [...viewport.querySelectorAll('.work-page')].map((p) => Math.round(p.getBoundingClientRect().height)) };
  });
  assert.equal(box.scroll, box.width * 3);
  assert.deepEqual(box.pages, [box.height, box.height, box.height]);
  assert.equal(box.panel, box.height);
}

/** Screenshots `ship-<name>-glass` and `ship-<name>-zenith`, back in Glass afterwards. */
export async function bothThemes(app, name) {
  await app.screenshot(`ship-${name}-glass`);
  await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
  await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
  await app.screenshot(`ship-${name}-zenith`);
  await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'glass'));
  await waitFor('glass', () => app.browser.execute(() => document.documentElement.dataset.theme === 'glass'));
}

/** Switches the page's language, as the menu does, and waits until the page has taken it. */
export async function setLanguage(app, lang) {
  await app.browser.execute((l) => window.__KIVO__._e('kivo://set-lang', l), lang);
  await waitFor(`the language ${lang}`, () => app.browser.execute((l) => document.documentElement.lang === l, lang));
}
