// The page in the real window: its layout at the default size in both themes, the sidebar and
// terminal separators, the terminal settings from the menu across a restart, and the top bar as
// the window's drag region.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
// Before app.mjs: the app runs under the wrapper that reports its exit status.
import { closeWindow, EXITED, kivoPid } from '../lib/quit.mjs';
import { artifacts, makeHome, startApp, waitFor, withApp, xdotool } from '../lib/app.mjs';

const present = (app, testid) =>
  app.browser.execute((id) => !!document.querySelector(`[data-testid="${id}"]`), testid);
const rect = (app, testid) =>
  app.browser.execute((id) => {
    const el = document.querySelector(`[data-testid="${id}"]`);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }, testid);
const textOf = (app, testid) =>
  app.browser.execute((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null, testid);
const ready = (app) => waitFor('the page', () => present(app, 'empty-state'));

/** A pointer drag inside the page (WebDriver's own pointer), from one point to another. */
async function drag(app, from, to) {
  await app.browser
    .action('pointer')
    .move({ x: Math.round(from.x), y: Math.round(from.y) })
    .down()
    .move({ x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2), duration: 50 })
    .move({ x: Math.round(to.x), y: Math.round(to.y), duration: 50 })
    .up()
    .perform();
}
const middle = (r) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });

/** A project folder in the scenario's home, added as the folder dialog would add it. */
async function openProject(app, home) {
  const root = join(home.home, 'demo-project');
  mkdirSync(join(root, 'src'), { recursive: true });
  writeFileSync(join(root, 'README.md'), '# demo\n');
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
  return root;
}

test('the empty window at 1360 × 860 in both themes', async () => {
  await withApp('page-empty', async (app) => {
    await ready(app);
    const size = await app.browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight }));
    assert.equal(size.w, 1360);
    const layout = await app.browser.execute(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return {
        topbar: box('.topbar').height,
        sidebar: box('.sidebar').width,
        rightCol: box('.right-col').width,
        hints: document.querySelectorAll('.empty-hints kbd').length,
        addProject: document.querySelectorAll('[data-testid=open-ws], [data-testid=add-project]').length,
        terminal: !!document.querySelector('[data-testid=terminal-card]')
      };
    });
    assert.deepEqual(layout, { topbar: 64, sidebar: 248, rightCol: 222, hints: 4, addProject: 3, terminal: false });
    await app.screenshot('page-empty-glass');

    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('page-empty-zenith');

    // At the smallest window the top bar still holds everything on one line, side by side: the
    // search pill's text and key cap stay inside the pill and the pill stays left of the agents.
    await app.browser.setWindowSize(800, 520);
    await waitFor('the small window', () => app.browser.execute(() => window.innerWidth === 800));
    const bar = await app.browser.execute(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const pill = document.querySelector('[data-testid=search-pill]');
      return {
        labelOneLine: box('[data-testid=translated-text]').height < 2 * parseFloat(getComputedStyle(pill).fontSize),
        capInside: box('[data-testid=search-pill] kbd').right <= box('[data-testid=search-pill]').right,
        pillLeftOfAgents: box('[data-testid=search-pill]').right <= box('.topbar-actions').left,
        labelShown: box('[data-testid=translated-text]').width >= 60,
      };
    });
    assert.deepEqual(bar, { labelOneLine: true, capInside: true, pillLeftOfAgents: true, labelShown: true });
    await app.screenshot('page-empty-small');
  });
});

test('a toast longer than the search pill stays on the pill\'s one line, cut with an ellipsis, and its tooltip holds it whole', async () => {
  await withApp('page-toast-long', async (app, home) => {
    await ready(app);
    // A folder that is not there: its toast names it.
    const gone = join(home.home, 'a-project-folder-whose-name-is-far-too-long-for-the-search-pill-to-hold');
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), gone), false);
    // Measured once the card has turned over and stands still.
    const toast = await waitFor('the toast turned over', () => app.browser.execute(() => {
      const flipper = document.querySelector('[data-testid=toast-flipper]');
      if (!flipper.classList.contains('flipped') || flipper.getAnimations({ subtree: true }).length) return null;
      const face = document.querySelector('[data-testid=toast]');
      const message = face.querySelector('.message');
      return {
        text: message.textContent,
        tip: face.title,
        faceHeight: face.offsetHeight,
        pillHeight: flipper.offsetHeight,
        // One client rectangle per line the text is laid out on.
        lines: (() => { const r = document.createRange(); r.selectNodeContents(message); return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size; })(),
        cut: message.scrollWidth > message.clientWidth && getComputedStyle(message).textOverflow === 'ellipsis',
      };
    }));
    assert.match(toast.text, /a-project-folder-whose-name-is-far-too-long/);
    // What the ellipsis cuts off can still be read: the pointer on the face holds the toast and
    // shows the whole message.
    assert.equal(toast.tip, toast.text);
    assert.deepEqual({ face: toast.faceHeight, lines: toast.lines, cut: toast.cut }, { face: toast.pillHeight, lines: 1, cut: true });
    await app.screenshot('page-toast-long-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('page-toast-long-zenith');
  });
});

test('a project card gives the name its whole head; the pin and close show under the pointer', async () => {
  await withApp('page-project-card', async (app, home) => {
    await ready(app);
    const root = join(home.home, 'release-project');
    mkdirSync(root);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('the card', () => present(app, 'project-card'));
    const head = () => app.browser.execute(() => {
      const card = document.querySelector('[data-testid=project-card]');
      const name = card.querySelector('.p-name');
      return {
        name: name.textContent,
        cut: name.scrollWidth > name.clientWidth,
        buttons: [...card.querySelectorAll('.p-pin, .p-close')].map((b) => Math.round(b.getBoundingClientRect().width)),
      };
    });
    const away = await rect(app, 'sidebar');
    await app.browser.action('pointer').move({ x: Math.round(away.x + away.width / 2), y: Math.round(away.y + away.height / 2) }).perform();
    assert.deepEqual(await head(), { name: 'release-project', cut: false, buttons: [0, 0] });
    await app.screenshot('page-project-card-glass');
    const card = await rect(app, 'project-card');
    await app.browser.action('pointer').move({ x: Math.round(card.x + card.width / 2), y: Math.round(card.y + card.height / 2) }).perform();
    assert.deepEqual((await head()).buttons, [18, 18]);
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('page-project-card-hover-zenith');
    await app.browser.action('pointer').move({ x: Math.round(away.x + away.width / 2), y: Math.round(away.y + away.height / 2) }).perform();
    await app.screenshot('page-project-card-zenith');
  });
});

test('every control reached with Tab shows the focus ring', async () => {
  await withApp('page-tab-ring', async (app, home) => {
    await ready(app);
    await openProject(app, home);
    await waitFor('the project status line', () => present(app, 'sb-status'));
    await app.browser.execute(() => document.activeElement?.blur());
    // Tab from the top of the page until the terminal takes the keys (Tab is the shell's there).
    const seen = [];
    for (let i = 0; i < 30; i++) {
      await app.browser.keys(['Tab']);
      const f = await app.browser.execute(() => {
        const a = document.activeElement;
        const cs = getComputedStyle(a);
        return {
          what: (a.dataset.testid || a.className || a.tagName).toString().split(' ')[0] + ' ' + (a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 20),
          terminal: !!a.closest('.xterm'),
          // The tree marks its selected row instead.
          tree: a.getAttribute('role') === 'tree',
          ring: cs.outlineStyle === 'solid' && cs.outlineWidth === '2px',
        };
      });
      if (f.terminal) break;
      seen.push(f);
    }
    assert.ok(seen.length >= 8, seen.map((f) => f.what).join(' | '));
    assert.deepEqual(seen.filter((f) => !f.tree && !f.ring).map((f) => f.what), []);

    // On the context page Tab passes over the files page beside it: nothing there takes the
    // focus, and the strip stays on the context page.
    await app.browser.$('[data-testid=work-current]').click();
    await app.browser.$('[data-testid=menu-item-work-context]').click();
    await waitFor('the context page', async () => (await textOf(app, 'work-position')) === '2 / 2');
    await app.browser.execute(() => document.querySelector('[data-testid=sidebar-hide]').focus());
    await app.browser.keys(['Tab']);
    const after = await app.browser.execute(() => ({
      inHiddenPage: !!document.activeElement.closest('.work-page[aria-hidden="true"]'),
      scrolled: document.querySelector('[data-testid=work-viewport]').scrollLeft > 0,
    }));
    assert.deepEqual(after, { inHiddenPage: false, scrolled: true });
    assert.equal(await textOf(app, 'work-position'), '2 / 2');
  });
});

test('hiding the sidebar while it has the keys hands them to the editor, or else to the terminal', async () => {
  await withApp('page-sidebar-keys', async (app, home) => {
    await ready(app);
    const root = await openProject(app, home);
    await waitFor('the tree', () => present(app, 'file-tree'));
    const focusIn = () => app.browser.execute(() => {
      const a = document.activeElement;
      if (a?.closest('.cm-editor')) return 'editor';
      if (a?.closest('.xterm')) return 'terminal';
      if (a?.closest('[data-testid=file-tree]')) return 'tree';
      return a?.dataset.testid ?? a?.tagName;
    });
    // With a file open in the editor: Ctrl+B from the tree, as a real key press.
    await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), join(root, 'README.md'));
    await waitFor('the editor expanded', async () => !(await app.browser.execute(() => window.__kivoTest.layout().editorCollapsed)));
    await app.browser.execute(() => document.querySelector('[data-testid=file-tree]').focus());
    await waitFor('the tree focused', async () => (await focusIn()) === 'tree');
    xdotool('key', 'ctrl+b');
    await waitFor('the sidebar hidden', () => present(app, 'sidebar-show'));
    await waitFor('the keys in the editor', async () => (await focusIn()) === 'editor');

    // The editor collapsed: the sidebar's own hide button, pressed from the keyboard, gives them
    // to the project's shell.
    xdotool('key', 'ctrl+b');
    await waitFor('the sidebar back', () => present(app, 'sidebar'));
    xdotool('key', 'ctrl+e');
    await waitFor('the editor collapsed', () => app.browser.execute(() => window.__kivoTest.layout().editorCollapsed));
    await app.browser.execute(() => document.querySelector('[data-testid=sidebar-hide]').focus());
    xdotool('key', 'Return');
    await waitFor('the sidebar hidden again', () => present(app, 'sidebar-show'));
    await waitFor('the keys in the terminal', async () => (await focusIn()) === 'terminal');
  });
});

test('the sidebar hides and comes back with its width', async () => {
  await withApp('page-sidebar', async (app) => {
    await ready(app);
    const editorWide = (await rect(app, 'editor-card')).width;
    await app.browser.$('[data-testid=sidebar-hide]').click();
    await waitFor('the rail button', () => present(app, 'sidebar-show'));
    assert.equal(await present(app, 'sidebar'), false);
    assert.ok((await rect(app, 'editor-card')).width > editorWide + 200);
    await app.screenshot('page-sidebar-hidden');

    await app.browser.$('[data-testid=sidebar-show]').click();
    await waitFor('the sidebar', () => present(app, 'sidebar'));
    assert.equal((await rect(app, 'sidebar')).width, 248);

    // The work menu under the page name switches to the context page.
    await app.browser.$('[data-testid=work-current]').click();
    await waitFor('the work menu', () => present(app, 'menu-item-work-context'));
    assert.equal(await present(app, 'menu-item-work-ship'), false);
    await app.browser.$('[data-testid=menu-item-work-context]').click();
    await waitFor('the context page', async () => (await textOf(app, 'work-position')) === '2 / 2');
    await waitFor('the strip on the context page', () =>
      app.browser.execute(() => {
        const strip = document.querySelector('[data-testid=work-viewport]');
        return strip.scrollLeft === strip.clientWidth;
      })
    );
    // The name follows the page the strip settles on, a moment after its scroll.
    await waitFor('the context page named', async () => (await app.browser.$('[data-testid=work-current]').getText()) === 'CONTEXT');

    // The same toggle from the keyboard (Ctrl+B, the page's ⌘B).
    await app.browser.keys(['Control', 'b']);
    await waitFor('the sidebar hidden by Ctrl+B', async () => !(await present(app, 'sidebar')));
    await app.browser.keys(['Control', 'b']);
    await waitFor('the sidebar back by Ctrl+B', () => present(app, 'sidebar'));
  });
});

test('the separators resize the sidebar and the terminal within their limits', async () => {
  await withApp('page-resize', async (app, home) => {
    await ready(app);
    await openProject(app, home);
    await waitFor('the project and its terminal', () => present(app, 'terminal-card'));
    if (await present(app, 'editor-mini')) await app.browser.$('[data-testid=editor-mini]').click();
    await waitFor('the terminal separator', async () => (await rect(app, 'terminal-gap'))?.height === 16);
    const innerHeight = await app.browser.execute(() => window.innerHeight);
    const termHeight = async () => (await rect(app, 'terminal-card')).height;
    assert.equal(await termHeight(), 280);

    let gap = middle(await rect(app, 'terminal-gap'));
    await drag(app, gap, { x: gap.x, y: gap.y - 150 });
    await waitFor('a taller terminal', async () => (await termHeight()) === 430);

    gap = middle(await rect(app, 'terminal-gap'));
    await drag(app, gap, { x: gap.x, y: 5 });
    await waitFor('the upper limit', async () => (await termHeight()) === innerHeight - 260);
    await app.screenshot('page-terminal-tallest');

    gap = middle(await rect(app, 'terminal-gap'));
    await drag(app, gap, { x: gap.x, y: innerHeight - 2 });
    await waitFor('the lower limit', async () => (await termHeight()) === 100);

    const side = middle(await rect(app, 'sidebar-gap'));
    await drag(app, side, { x: side.x + 500, y: side.y });
    await waitFor('the widest sidebar', async () => (await rect(app, 'sidebar')).width === 460);
    await drag(app, { x: side.x + 212, y: side.y }, { x: 1, y: side.y });
    await waitFor('the narrowest sidebar', async () => (await rect(app, 'sidebar')).width === 180);

    // Collapsed, the terminal fills the column and its separator does not resize.
    await app.browser.$('[data-testid=term-fill]').click();
    await waitFor('the collapsed editor', () => present(app, 'editor-mini'));
    const filled = await termHeight();
    assert.ok(filled > 500, `filled terminal is ${filled} px`);
    gap = middle(await rect(app, 'terminal-gap'));
    await drag(app, gap, { x: gap.x, y: gap.y - 100 });
    assert.equal(await termHeight(), filled);
    assert.equal((await app.browser.execute(() => window.__kivoTest.layout())).termHeight, 100);
    await app.screenshot('page-terminal-filled');
  });
});

test('the terminal settings from the menu change the font size, and it survives a restart', async () => {
  const home = makeHome();
  try {
    let app = await startApp(home);
    try {
      await ready(app);
      // The menu's accelerator (Ctrl+,) as real key presses: WebDriver's keys stay in the web view.
      const r = await app.browser.getWindowRect();
      xdotool('mousemove', r.x + 400, r.y + 400, 'key', 'ctrl+comma');
      await waitFor('the settings dialog', () => present(app, 'settings-dialog'));
      await waitFor('the slider focused', () =>
        app.browser.execute(() => document.activeElement?.dataset.testid === 'settings-slider')
      );
      // One press per call: a repeated key within one call counts once.
      for (let i = 0; i < 3; i++) await app.browser.keys(['ArrowRight']);
      await waitFor('16 px', async () => (await textOf(app, 'settings-font-size')) === '16 px');
      assert.equal(await app.browser.execute(() => localStorage.getItem('kivo:termFontSize')), '16');
      const noteSize = await app.browser.execute(() =>
        getComputedStyle(document.querySelector('[data-testid=editor-area]')).getPropertyValue('--note-font-size')
      );
      assert.equal(noteSize.trim(), '16px');
      await app.browser.$('[data-testid=view-conversation]').click();
      assert.equal(await app.browser.execute(() => localStorage.getItem('kivo:sessionView')), 'conversation');
      await app.screenshot('page-settings');
      await app.browser.keys(['Escape']);
      await waitFor('the dialog closed', async () => !(await present(app, 'settings-dialog')));
    } finally {
      await app.stop();
    }

    app = await startApp(home);
    try {
      await ready(app);
      // Settings > Terminal… in the menu bar (Kivo, Edit, View, Settings).
      await app.chooseMenu(['Right', 'Right', 'Right', 'Down', 'Return']);
      await waitFor('the settings dialog after the restart', () => present(app, 'settings-dialog'));
      assert.equal(await textOf(app, 'settings-font-size'), '16 px');
      assert.equal(await app.browser.$('[data-testid=view-conversation]').getAttribute('aria-checked'), 'true');
      await app.browser.$('[data-testid=settings-reset]').click();
      await waitFor('13 px', async () => (await app.browser.execute(() => localStorage.getItem('kivo:termFontSize'))) === '13');
      await app.browser.$('[data-testid=settings-close]').click();
      await waitFor('the dialog closed', async () => !(await present(app, 'settings-dialog')));
    } finally {
      await app.stop();
    }
  } finally {
    home.cleanup();
  }
});

test('dragging the top bar moves the window', async () => {
  await withApp('page-window-drag', async (app) => {
    await ready(app);
    // A point of the bar outside its buttons: between the wordmark and the search pill.
    const spot = await app.browser.execute(() => {
      const logo = document.querySelector('.logo-name').getBoundingClientRect();
      const pill = document.querySelector('[data-testid=search-pill]').getBoundingClientRect();
      const x = Math.round((logo.right + pill.left) / 2);
      const y = 32;
      const hit = document.elementFromPoint(x, y);
      return { x, y, free: !!hit?.closest('.topbar') && !hit.closest('button') };
    });
    assert.ok(spot.free, JSON.stringify(spot));
    const before = await app.browser.getWindowRect();
    const chrome = before.height - (await app.browser.execute(() => window.innerHeight));
    const sx = before.x + spot.x;
    const sy = before.y + chrome + spot.y;
    xdotool('mousemove', sx, sy, 'mousedown', 1);
    // The move starts when the page has asked for it; then real pointer motion carries the window.
    for (let i = 1; i <= 12; i++) {
      xdotool('mousemove', sx + i * 10, sy + i * 6);
      await new Promise((r) => setTimeout(r, 25));
    }
    xdotool('mouseup', 1);
    const after = await waitFor('the window to move', async () => {
      const now = await app.browser.getWindowRect();
      return now.x > before.x + 20 && now.y > before.y + 10 ? now : null;
    });
    assert.equal(after.width, before.width);
    assert.equal(after.height, before.height);
  });
});

test('a failure while the page is drawn shows the error page; the window still quits, saving the session', async () => {
  const home = makeHome();
  const stored = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo', 'session.json');
  let app;
  try {
    app = await startApp(home);
    await ready(app);
    // A dialog whose title cannot be made text fails while it is drawn.
    await app.browser.execute(() =>
      window.__kivoTest.prompt({ toString() { throw new Error('the title is broken'); } }, ''));
    await waitFor('the error page', () => present(app, 'error-page'));
    const shown = await app.browser.execute(() => {
      const page = document.querySelector('[data-testid="error-page"]');
      return { status: page.querySelector('h1').textContent, message: page.querySelector('p').textContent };
    });
    assert.deepEqual(shown, { status: '500', message: 'the title is broken' });
    assert.equal(await present(app, 'topbar'), false, 'the error page is in place of the page');
    await app.waitForStderr(/^\[kivo:frontend:error\] page: .*the title is broken/);
    for (const theme of ['glass', 'zenith']) {
      await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
      await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
      await app.screenshot(`error-page-${theme}`);
    }

    assert.equal(existsSync(stored), false);
    assert.equal(closeWindow(kivoPid(app)), null);
    await app.waitForStderr(EXITED, 15000);
    assert.deepEqual(app.stderrLines(EXITED), ['[e2e] kivo exited with status 0']);
    assert.equal(JSON.parse(readFileSync(stored, 'utf8')).version, 1);
  } catch (e) {
    if (app) {
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, 'error-page-stderr.txt'), app.stderr());
      try { await app.screenshot('error-page-failed'); } catch {}
    }
    throw e;
  } finally {
    if (app) await app.stop();
    home.cleanup();
  }
});

test('a file directly under / outside every project opens and saves', async (t) => {
  const file = `/kivo-e2e-top-${process.pid}.txt`;
  try {
    writeFileSync(file, 'top line\n');
  } catch {
    t.skip('/ is not writable here');
    return;
  }
  try {
    await withApp('top-level-file', async (app) => {
      await ready(app);
      await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(done), file);
      await waitFor('the text', () => app.browser.execute((p) => window.__kivoTest.text(p), file).then((text) => text === 'top line\n'));
      await app.browser.$('.cm-content').click();
      xdotool('key', 'ctrl+End');
      xdotool('type', '--delay', '15', 'more');
      await waitFor('dirty', () => app.browser.execute(() => window.__kivoTest.tabs().some((tab) => tab.dirty)));
      xdotool('key', 'ctrl+s');
      await waitFor('the file on disk', () => readFileSync(file, 'utf8') === 'top line\nmore');
      await waitFor('clean', () => app.browser.execute(() => !window.__kivoTest.tabs().some((tab) => tab.dirty)));
    });
  } finally {
    rmSync(file, { force: true });
  }
});
