// The tab strip and the find panel as a person sees them in the real window: two tabs of one
// file name in one project read differently; no tab is drawn under the editor card's collapse
// button, whichever is active, in a wide window and in the smallest one, and a tab clicked at
// the strip's end comes into view whole; the find panel (Ctrl+F) speaks Czech, follows a switch
// of the language while it is open, and wears the theme's look in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
const { waitFor, withApp, xdotool } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors, present } = await import('../lib/page.mjs');
const { openFile, openProject, setTheme, tabOf, tabs } = await import('../lib/tabs.mjs');
const { pageOrigin } = await import('../lib/drag.mjs');

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function setLang(app, lang) {
  await app.browser.execute((l) => window.__KIVO__._e('kivo://set-lang', l), lang);
  await waitFor(lang, () => app.browser.execute((l) => document.documentElement.lang === l, lang));
}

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

// Words of the library's own panel: none of them may show in a Czech one.
const ENGLISH = /\b(find|replace|next|previous|all|match|case|regexp|by|word|close|go)\b/i;

/** Everything the find panel shows or says: its text, its fields' placeholders and every accessible label and tooltip. */
const panelWords = (app) => app.browser.execute(() => {
  const panel = document.querySelector('.cm-panel.cm-search');
  if (!panel) return null;
  const said = [...panel.querySelectorAll('[placeholder], [aria-label], [title]')].flatMap((el) =>
    ['placeholder', 'aria-label', 'title'].map((a) => el.getAttribute(a)).filter(Boolean));
  return { text: panel.innerText.replace(/\s+/g, ' ').trim(), said };
});

/** The look of the panel's controls against the theme's properties. */
const panelLook = (app) => app.browser.execute(() => {
  const panel = document.querySelector('.cm-panel.cm-search');
  // A property resolved to the colour it names, as the engine writes colours.
  const resolve = (prop, value) => {
    const probe = document.createElement('div');
    probe.style[prop] = value;
    panel.append(probe);
    const out = getComputedStyle(probe)[prop];
    probe.remove();
    return out;
  };
  const style = (sel) => getComputedStyle(panel.querySelector(sel));
  const field = style('[name=search]');
  const button = style('[name=next]');
  const check = style('[name=case]');
  const label = getComputedStyle(panel.querySelector('[name=case]').closest('label'));
  const close = style('[name=close]');
  return {
    fieldBackground: field.backgroundColor === resolve('backgroundColor', 'var(--bg-raised)'),
    fieldFont: field.fontFamily === resolve('fontFamily', 'var(--font-ui)'),
    fieldRound: parseFloat(field.borderTopLeftRadius) >= 6,
    buttonPlain: button.backgroundImage === 'none' && button.backgroundColor === 'rgba(0, 0, 0, 0)',
    buttonText: button.color === resolve('color', 'var(--fg-muted)') && parseFloat(button.fontSize) >= 12,
    buttonRound: parseFloat(button.borderTopLeftRadius) >= 6,
    checkAccent: check.accentColor === resolve('color', 'var(--accent)'),
    labelText: parseFloat(label.fontSize) >= 12 && label.color === resolve('color', 'var(--fg-muted)'),
    closeQuiet: close.color === resolve('color', 'var(--fg-faint)') && parseFloat(close.width) === 22
  };
});

const LOOK = { fieldBackground: true, fieldFont: true, fieldRound: true, buttonPlain: true, buttonText: true, buttonRound: true, checkAccent: true, labelText: true, closeQuiet: true };

test('the find panel speaks Czech, follows a language switch while open, and wears the theme', async () => {
  await withApp('editor-find', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    writeTree(root, { 'routes.js': Array.from({ length: 30 }, (_, i) => `app.get('/route-${i}', handler${i});\n`).join('') });
    await openProject(app, root);
    const file = join(root, 'routes.js');
    await openFile(app, file);
    await waitFor('the tab', async () => (await tabOf(app, file))?.active);
    await setLang(app, 'cs');
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+f');
    await waitFor('the find panel', () => present(app, '.cm-panel.cm-search'));
    xdotool('type', '--delay', '20', 'route');
    await waitFor('the query in the panel', () => app.browser.execute(() => document.querySelector('.cm-search [name=search]').value === 'route'));

    const czech = await panelWords(app);
    for (const words of [czech.text, ...czech.said]) assert.doesNotMatch(words, ENGLISH, `English in the Czech panel: ${JSON.stringify(czech)}`);
    assert.match(czech.text, /Další/);
    assert.ok(czech.said.includes('Hledat'), JSON.stringify(czech));

    for (const theme of ['glass', 'zenith']) {
      await setTheme(app, theme);
      assert.deepEqual(await panelLook(app), LOOK, theme);
      await app.screenshot(`editor-find-cs-${theme}`);
    }
    await setTheme(app, 'glass');

    // A switch of the language while the panel is open draws it again in the new language, with
    // the query, the options and the typing place kept.
    const caseBox = await app.browser.$('.cm-search [name=case]');
    await caseBox.click();
    await app.browser.execute(() => {
      const field = document.querySelector('.cm-search [name=search]');
      field.focus();
      field.setSelectionRange(2, 2);
    });
    await setLang(app, 'en');
    await waitFor('the panel in English', async () => (await panelWords(app))?.text.includes('Next'));
    const after = await app.browser.execute(() => {
      const field = document.querySelector('.cm-search [name=search]');
      return {
        query: field.value,
        caseSensitive: document.querySelector('.cm-search [name=case]').checked,
        focused: document.activeElement === field,
        caret: [field.selectionStart, field.selectionEnd],
        panels: document.querySelectorAll('.cm-panel.cm-search').length
      };
    });
    assert.deepEqual(after, { query: 'route', caseSensitive: true, focused: true, caret: [2, 2], panels: 1 });
    // Typing goes on where it was.
    xdotool('type', '--delay', '20', 'X');
    await waitFor('the typed letter in place', () => app.browser.execute(() => document.querySelector('.cm-search [name=search]').value === 'roXute'));
    // With the keys in the text, the panel drawn again leaves them there.
    await app.browser.$('.cm-content').click();
    await waitFor('the text focused', () => app.browser.execute(() => document.activeElement?.classList.contains('cm-content')));
    await setLang(app, 'cs');
    await waitFor('the panel in Czech again', async () => (await panelWords(app))?.text.includes('Další'));
    assert.doesNotMatch((await panelWords(app)).text, ENGLISH);
    assert.equal(await app.browser.execute(() => document.activeElement?.classList.contains('cm-content')), true, 'the text keeps the focus');
    assert.equal(await app.browser.execute(() => document.querySelector('.cm-search [name=search]').value), 'roXute');
    xdotool('key', 'ctrl+f');
    await waitFor('Ctrl+F back in the panel\'s field', () => app.browser.execute(() => document.activeElement === document.querySelector('.cm-search [name=search]')));
    xdotool('key', 'Escape');
    await waitFor('the panel closed', async () => !(await present(app, '.cm-panel.cm-search')));
    await assertNoErrors(app);
  });
});
