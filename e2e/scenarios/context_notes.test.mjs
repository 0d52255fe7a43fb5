// The context page and notes in the real window: files added to the context list (an image shows
// its thumbnail), removal with undo, and a note written with real keys that is saved, renamed
// after its title and moved into the private notes folder; both themes on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
/** A small striped RGB picture. */
function png(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(...(((x >> 3) + (y >> 3)) % 2 ? [240, 112, 74] : [109, 139, 245]));
  }
  const sig = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

async function click(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForDisplayed({ timeout: 10000 });
  await el.click();
}
const items = (app) => app.browser.execute(() => window.__kivoTest.contextItems());
const rowSel = (path) => `[data-testid="context-row"][data-path="${path}"]`;

/**
 * The context page through the work menu. Under load the strip's settling scroll right after the
 * project opened can take the page back; the pick is repeated then, a bounded number of times.
 */
async function openContextPage(app) {
  const onContext = () =>
    app.browser.execute(() => document.querySelector('[data-testid="work-position"]')?.textContent.startsWith('2 /'));
  for (let attempt = 0; attempt < 3; attempt++) {
    await click(app, '[data-testid="work-current"]');
    await click(app, '[data-testid="menu-item-work-context"]');
    try {
      await waitFor('the context page', async () => (await onContext()) && (await new Promise((r) => setTimeout(r, 400)), onContext()), 3000);
      return;
    } catch {}
  }
  throw new Error('the context page did not stay current');
}

async function setTheme(app, theme) {
  await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
  await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
}

test('the context list keeps files and notes, and notes save, rename and turn private', async () => {
  await withApp('context-notes', async (app, home) => {
    const root = join(home.home, 'ctx-project');
    mkdirSync(root, { recursive: true });
    execFileSync('git', ['init', '-q', root]);
    writeFileSync(join(root, 'figures.csv'), 'a,b\n1,2\n');
    const outside = join(home.home, 'Desktop');
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, 'screen.png'), png(48, 32));
    writeFileSync(join(outside, 'archive.zip'), 'zip');

    await app.waitForStderr(/frontend up/);
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);

    // The context page through the work menu; an empty list shows its empty state.
    await openContextPage(app);
    await waitFor('the empty context', () => present(app, '[data-testid="context-empty"]'));

    // An outside picture is copied into the context folder; the project's own table stays.
    const added = await app.browser.executeAsync(
      (paths, done) => window.__kivoTest.addContext(paths).then(done),
      [join(outside, 'screen.png'), join(root, 'figures.csv'), join(outside, 'archive.zip')]
    );
    const copied = join(root, '.kivo-context', 'screen.png');
    assert.deepEqual(added, [join(root, 'figures.csv'), copied]);
    assert.ok(existsSync(copied));
    assert.match(readFileSync(join(root, '.git', 'info', 'exclude'), 'utf8'), /^\/\.kivo-context\/$/m);
    await waitFor('the thumbnail', () =>
      app.browser.execute(
        (s) => {
          const img = document.querySelector(s + ' [data-testid="context-thumb-img"]');
          return !!img && img.complete && img.naturalWidth === 48;
        },
        rowSel(copied)
      )
    );
    await waitFor('the partial toast', () => app.browser.execute(() => document.body.textContent.includes('skipped 1 unsupported')));

    // The picture overwritten on disk shows its new self: the change reaches the thumbnails.
    writeFileSync(copied, png(64, 40));
    await waitFor('the new thumbnail', () =>
      app.browser.execute(
        (s) => {
          const img = document.querySelector(s + ' [data-testid="context-thumb-img"]');
          return !!img && img.complete && img.naturalWidth === 64;
        },
        rowSel(copied)
      )
    );

    // Remove through the row's menu, then undo: the item is back in its place.
    await app.browser.$(rowSel(join(root, 'figures.csv'))).moveTo();
    await click(app, rowSel(join(root, 'figures.csv')) + ' [data-testid="context-more"]');
    await click(app, '[data-testid="menu-item-context-remove"]');
    await waitFor('the undo bar', () => present(app, '[data-testid="context-undo-bar"]'));
    assert.deepEqual((await items(app)).map((i) => i.name), ['screen.png']);
    assert.ok(existsSync(join(root, 'figures.csv')));
    await click(app, '[data-testid="context-undo"]');
    await waitFor('the item back', async () => (await items(app)).length === 2);
    assert.deepEqual((await items(app)).map((i) => i.name), ['figures.csv', 'screen.png']);

    // From the keyboard: Tab from a row reaches its copy button, and Enter there copies the path
    // instead of opening the item.
    await app.browser.execute((s) => document.querySelector(s).focus(), rowSel(join(root, 'figures.csv')));
    await app.browser.keys(['Tab']);
    assert.equal(await app.browser.execute(() => document.activeElement?.dataset.testid), 'context-copy');
    await app.browser.keys(['Enter']);
    await waitFor('the path copied', () => app.browser.execute(() => document.querySelector('[data-testid="toast"]')?.textContent.includes('Path copied')));
    assert.deepEqual(await app.browser.execute(() => window.__kivoTest.tabs().map((t) => t.id)), []);

    // A note typed with real keys: saved, then renamed after its first line. It is made while a
    // picture is shown, and takes the keys at once all the same.
    await click(app, rowSel(copied));
    await waitFor('the picture shown', () => present(app, '[data-testid="preview-view"]'));
    await click(app, '[data-testid="new-note"]');
    const untitled = join(root, '.kivo-context', 'untitled.md');
    await waitFor('the new note file', () => existsSync(untitled));
    await waitFor('the note tab', async () =>
      (await app.browser.execute(() => window.__kivoTest.tabs())).some((t) => t.active && t.id.endsWith('/untitled.md'))
    );
    await app.browser.keys('# Groceries');
    await app.browser.keys(['Enter']);
    await app.browser.keys('milk and bread');
    const named = join(root, '.kivo-context', 'Groceries.md');
    await waitFor('the renamed note on disk', () => existsSync(named) && !existsSync(untitled), 8000);
    await waitFor('the saved text', () => readFileSync(named, 'utf8') === '# Groceries\nmilk and bread');
    await waitFor('the note listed first', async () => (await items(app))[0]?.name === 'Groceries');
    const tab = (await app.browser.execute(() => window.__kivoTest.tabs())).find((t) => t.active);
    assert.equal(tab.name, 'Groceries.md');
    assert.equal(tab.dirty, false);

    // The note controls (focus button, privacy switch, copy button) share one middle line.
    const middles = await app.browser.execute(() =>
      [...document.querySelector('.note-controls').children].map((el) => {
        const r = el.getBoundingClientRect();
        return Math.round((r.top + r.height / 2) * 2) / 2;
      })
    );
    assert.equal(middles.length, 3);
    assert.ok(middles.every((m) => Math.abs(m - middles[0]) <= 0.5), middles.join(' '));

    await app.screenshot('context-notes-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('context-notes-zenith');
    await setTheme(app, 'glass');

    // "Only me" moves the file out of the project into the private notes folder.
    await click(app, '[data-testid="note-privacy-private"]');
    await waitFor('the note moved', () => !existsSync(named), 8000);
    // The file leaves the project before the move's answer reaches the list.
    await waitFor('the note listed as private', async () => (await items(app))[0]?.private === true, 8000);
    const [note] = await items(app);
    assert.ok(!note.path.startsWith(root + '/'), note.path);
    assert.equal(readFileSync(note.path, 'utf8'), '# Groceries\nmilk and bread');
    assert.deepEqual(readdirSync(join(root, '.kivo-context')).sort(), ['screen.png']);
    await waitFor('the lock on the row', () => present(app, '[data-testid="context-lock"]'));
    await app.screenshot('context-private-glass');

    // A note typed into and closed at once with Ctrl+W: no question, and its text is on disk
    // under its title. While typed into, the note's tab never shows the unsaved dot.
    await click(app, '[data-testid="new-note"]');
    await waitFor('the second note tab', async () =>
      (await app.browser.execute(() => window.__kivoTest.tabs())).some((t) => t.active && t.id.endsWith('/untitled.md'))
    );
    // No doubled letters: the driver folds a doubled key into one.
    await app.browser.keys('# Monday');
    await app.browser.keys(['Enter']);
    await app.browser.keys('buy tea');
    const typed = (await app.browser.execute(() => window.__kivoTest.tabs())).find((t) => t.active);
    assert.equal(typed.dirty, true);
    assert.equal(await present(app, '[data-testid="tab"].active [data-testid="tab-dirty"]'), false);
    await app.browser.keys(['Control', 'w']);
    const monday = join(root, '.kivo-context', 'Monday.md');
    await waitFor('the closed note on disk under its title', () => existsSync(monday) && readFileSync(monday, 'utf8') === '# Monday\nbuy tea', 8000);
    assert.ok(!existsSync(join(root, '.kivo-context', 'untitled.md')));
    await waitFor('its tab closed', async () =>
      !(await app.browser.execute(() => window.__kivoTest.tabs())).some((t) => t.id.includes('.kivo-context/') && t.id.endsWith('.md'))
    );
    await app.screenshot('context-note-closed-glass');

    // A note whose file is not named after its title, opened from the list: its tab shows the
    // title from the first frame it is there, before any key is pressed.
    const plan = join(root, '.kivo-context', 'plan.md');
    writeFileSync(plan, '# Routing plan\n\nmap first\n');
    await app.browser.executeAsync((paths, done) => window.__kivoTest.addContext(paths).then(done), [plan]);
    await waitFor('the plan listed', async () => (await items(app)).some((i) => i.path === plan && i.name === 'Routing plan'));
    await click(app, rowSel(plan));
    const planTab = await waitFor('the plan open', async () =>
      (await app.browser.execute(
        (p) => {
          const tab = window.__kivoTest.tabs().find((t) => t.id === p);
          const shown = document.querySelector('[data-testid="tab"].active .tab-name')?.textContent ?? null;
          return tab?.active ? { name: tab.name, shown } : null;
        },
        plan
      )) ?? false
    );
    assert.deepEqual(planTab, { name: 'Routing plan.md', shown: 'Routing plan.md' });
    await app.screenshot('context-note-title-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('context-note-title-zenith');
    await setTheme(app, 'glass');

    await assertNoErrors(app);
  });
});

test('a right-click on the context list\'s empty space keeps the keys where they were once its menu closes', async () => {
  await withApp('context-menu-focus', async (app, home) => {
    const root = join(home.home, 'focus-project');
    mkdirSync(root);
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    // The project's shell has the keys.
    const inTerminal = () => app.browser.execute(() => !!document.activeElement?.closest('.xterm'));
    await waitFor('the terminal focused', inTerminal, 20000);
    await openContextPage(app);
    await app.browser.execute(() => document.querySelector('.xterm-helper-textarea').focus());
    await waitFor('the terminal focused again', inTerminal);

    // A real right-click on the empty list, as the X server delivers it.
    const at = await app.browser.execute(() => {
      const r = document.querySelector('[data-testid="context-pane"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.bottom - 60, bar: window.outerHeight - window.innerHeight };
    });
    const win = await app.browser.getWindowRect();
    xdotool('mousemove', Math.round(win.x + at.x), Math.round(win.y + at.bar + at.y), 'click', 3);
    await waitFor('the menu', () => present(app, '[data-testid="menu-item-context-add"]'));
    xdotool('key', 'Escape');
    await waitFor('the menu closed', async () => !(await present(app, '[data-testid="popup-menu"]')));
    await waitFor('the keys back in the terminal', inTerminal);
    await assertNoErrors(app);
  });
});
