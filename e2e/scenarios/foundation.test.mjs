// The front-end foundation in the real window: the native menu's theme and language choices
// reach the page, the page's name prompt takes Enter and Escape, and Ctrl+O's folder chooser adds
// the folder it is on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor, xdotool } from '../lib/app.mjs';

const ready = (app) => waitFor('the page', () => app.browser.execute(() => !!document.querySelector('[data-testid=empty-state]')));
const theme = (app) =>
  app.browser.execute(() => ({
    root: document.querySelector('[data-testid=theme-root]').dataset.theme,
    doc: document.documentElement.dataset.theme,
    stored: localStorage.getItem('kivo:theme'),
  }));
const text = (app) => app.browser.execute(() => document.querySelector('[data-testid=translated-text]').textContent);

// The menu bar is walked from its first menu: Kivo, Edit, View, Settings, Window.
const THEME_ZENITH = ['Right', 'Right', 'Down', 'Right', 'Down', 'Return'];
const THEME_GLASS = ['Right', 'Right', 'Down', 'Right', 'Return'];
const LANG_CZECH = ['Right', 'Right', 'Right', 'Up', 'Right', 'Down', 'Return'];
const LANG_ENGLISH = ['Right', 'Right', 'Right', 'Up', 'Right', 'Return'];

test('choosing a theme in the menu restyles the page', async () => {
  await withApp('foundation-theme', async (app) => {
    await ready(app);
    assert.deepEqual(await theme(app), { root: 'glass', doc: 'glass', stored: 'glass' });
    await app.screenshot('foundation-glass');
    const glassBg = await app.browser.execute(() => getComputedStyle(document.body).backgroundColor);

    await app.chooseMenu(THEME_ZENITH);
    await waitFor('the zenith theme', async () => (await theme(app)).doc === 'zenith');
    assert.deepEqual(await theme(app), { root: 'zenith', doc: 'zenith', stored: 'zenith' });
    const zenithBg = await app.browser.execute(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(zenithBg, glassBg);
    await app.screenshot('foundation-zenith');

    await app.chooseMenu(THEME_GLASS);
    await waitFor('the glass theme again', async () => (await theme(app)).doc === 'glass');
  });
});

test('choosing Czech in the menu translates the page at once', async () => {
  await withApp('foundation-lang', async (app) => {
    await ready(app);
    assert.equal(await text(app), 'Quick search…');
    await app.chooseMenu(LANG_CZECH);
    await waitFor('the Czech text', async () => (await text(app)) === 'Rychlé hledání…');
    assert.equal(await app.browser.execute(() => document.documentElement.lang), 'cs');
    assert.equal(await app.browser.execute(() => localStorage.getItem('kivo:lang')), 'cs');
    await app.chooseMenu(LANG_ENGLISH);
    await waitFor('the English text', async () => (await text(app)) === 'Quick search…');
  });
});

test('the name prompt selects the name, confirms on Enter and closes on Escape', async () => {
  await withApp('foundation-prompt', async (app) => {
    await ready(app);
    const open = () => app.browser.execute(() => !!document.querySelector('[data-testid=prompt-dialog]'));
    const selection = () =>
      app.browser.execute(() => {
        const input = document.querySelector('[data-testid=prompt-input]');
        return document.activeElement === input ? input.value.slice(input.selectionStart, input.selectionEnd) : null;
      });

    await app.browser.execute(() => window.__kivoTest.prompt('Rename', 'report.final.pdf'));
    await waitFor('the prompt', open);
    await waitFor('the name selected', async () => (await selection()) === 'report.final');
    await app.browser.keys([...'notes', 'Enter']);
    await waitFor('the prompt to close', async () => !(await open()));
    assert.equal(await app.browser.execute(() => window.__kivoTest.lastPrompt), 'notes.pdf');

    await app.browser.execute(() => window.__kivoTest.prompt('Rename', '.env'));
    await waitFor('the prompt again', open);
    await waitFor('the whole name selected', async () => (await selection()) === '.env');
    await app.browser.keys(['Escape']);
    await waitFor('the prompt to close on Escape', async () => !(await open()));
    assert.equal(await app.browser.execute(() => window.__kivoTest.lastPrompt), 'notes.pdf');
  });
});

/** Ctrl+O by a real key press; answers the X window of the native folder chooser it opens. */
async function openFolderChooser(app) {
  const win = await app.browser.getWindowRect();
  xdotool('mousemove', win.x + 700, win.y + 400, 'key', 'ctrl+o');
  const id = await waitFor('the folder chooser', () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', '^Add project$').trim().split('\n')[0] || null;
    } catch {
      return null;
    }
  }, 10000);
  // Keys go to the chooser (there is no window manager to give it the focus).
  xdotool('windowfocus', id);
  return id;
}
const projectRoots = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-testid=project-card]')].map((c) => c.dataset.root));

test('Ctrl+O opens the folder chooser on the home folder, and Enter adds that folder', async () => {
  await withApp('foundation-folder-chooser', async (app, home) => {
    await ready(app);
    await openFolderChooser(app);
    // Open works at once: no folder has to be found first.
    await waitFor('the chooser ready', async () => {
      xdotool('key', 'Return');
      return (await projectRoots(app)).length > 0;
    }, 10000, 500);
    assert.deepEqual(await projectRoots(app), [home.home]);
  });
});

test('a folder typed into the chooser is the one added, with nothing completed onto it', async () => {
  await withApp('foundation-folder-typed', async (app, home) => {
    await ready(app);
    // One folder inside: the chooser would complete the typed path with it.
    const root = join(home.home, 'demo-project');
    mkdirSync(join(root, 'src'), { recursive: true });
    await openFolderChooser(app);
    xdotool('type', '--delay', '20', '--', root);
    // The completion would come once the chooser has read the folder: give it that time, which
    // nothing outside the chooser can see pass.
    await new Promise((r) => setTimeout(r, 1000));
    await waitFor('the folder added', async () => {
      xdotool('key', 'Return');
      return (await projectRoots(app)).length > 0;
    }, 10000, 500);
    assert.deepEqual(await projectRoots(app), [root]);
  });
});
