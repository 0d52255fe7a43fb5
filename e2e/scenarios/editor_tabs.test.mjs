// Tabs and the editor's chrome in the real window, with real clicks and keys: the empty editor
// shows only the logo and hints; the completion list draws its kind icons in both themes; a
// middle click closes a tab, and a tab with edits asks first (No keeps the draft, Yes drops it);
// tabs nobody looked at for a week close by themselves unless edited, in conflict or active;
// closing the window with edits asks, and cancel, save and discard do what they say.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXITED, closeWindow, kivoPid } from '../lib/quit.mjs';
const { makeHome, startApp, waitFor, withApp, xdotool } = await import('../lib/app.mjs');
const { assertNoErrors, collectConsoleErrors, present } = await import('../lib/page.mjs');
const { openFile, openProject, setTheme, tabOf, tabs, textOf } = await import('../lib/tabs.mjs');
const { monospaceAs } = await import('../lib/fonts.mjs');

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Where the page's (0, 0) lies on the screen: a pointer move's screen and page positions compared. */
async function pageOrigin(app) {
  await app.browser.execute(() => {
    window.addEventListener('mousemove', (e) => (window.__lastMove = { x: e.clientX, y: e.clientY }), { capture: true });
  });
  const win = await app.browser.getWindowRect();
  xdotool('mousemove', win.x + 400, win.y + 300);
  xdotool('mousemove', win.x + 401, win.y + 301);
  const page = await waitFor('a pointer move in the page', () => app.browser.execute(() => window.__lastMove));
  return { x: win.x + 401 - page.x, y: win.y + 301 - page.y };
}

/** A real click (X button 1 left, 2 middle) on the middle of the tab of `id`. */
async function clickTab(app, origin, id, button) {
  const box = await app.browser.execute((i) => {
    const r = [...document.querySelectorAll('[data-testid=tab]')].find((t) => t.dataset.id === i)?.getBoundingClientRect();
    return r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
  }, id);
  assert.ok(box, `a tab for ${id}`);
  xdotool('mousemove', Math.round(origin.x + box.x), Math.round(origin.y + box.y));
  await pause(50);
  xdotool('click', button);
}

// The visible top-level windows of the display; the desktop's question box is the one that is new.
const visibleWindows = () => {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--class', '.'], { encoding: 'utf8', env: { ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY } });
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
};

/** Answers the desktop's Yes/No box that opened after `before` was listed: No by Escape, Yes by Tab and Return. */
async function answerQuestion(before, yes) {
  const [box] = await waitFor('the question box', () => {
    const added = visibleWindows().filter((w) => !before.includes(w));
    return added.length ? added : null;
  });
  xdotool('windowfocus', '--sync', box);
  await pause(150);
  if (yes) xdotool('key', 'Tab', 'Return');
  else xdotool('key', 'Escape');
  await waitFor('the question box to close', () => !visibleWindows().includes(box));
}

test('the empty editor, completion icons in both themes, middle click and the unsaved question', async () => {
  await withApp('editor-tabs-close', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const point = join(root, 'point.ts');
    const plain = join(root, 'plain.txt');
    // Long enough that its end, where the completion opens, is at the bottom of the editor.
    const filler = Array.from({ length: 80 }, (_, i) => `// line ${i}\n`).join('');
    const pointText = `${filler}export function length(x: number): number {\n  return x;\n}\n`;
    writeFileSync(point, pointText);
    writeFileSync(plain, 'plain\n');
    await openProject(app, root);

    // No tab: the logo and the hints, and nothing of the editor behind them.
    assert.ok(await present(app, '[data-testid=empty-state]'));
    const editorShown = () => present(app, '[data-testid=editor-host] .cm-editor');
    assert.equal(await editorShown(), false);
    await app.screenshot('editor-empty-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-empty-zenith');
    await setTheme(app, 'glass');

    await openFile(app, point);
    await waitFor('the tab', async () => (await tabOf(app, point))?.active);
    assert.equal(await editorShown(), true);
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+End');
    xdotool('type', '--delay', '20', 'le');
    xdotool('key', 'ctrl+space');
    await waitFor('the completion list', () => present(app, '.cm-tooltip-autocomplete .cm-completionIcon'));
    // Every kind icon is a lettered badge that any font draws, not one of the symbols the usual fonts lack.
    const icons = await app.browser.execute(() =>
      [...document.querySelectorAll('.cm-tooltip-autocomplete .cm-completionIcon')].map((i) => ({
        content: getComputedStyle(i, '::after').content,
        width: i.getBoundingClientRect().width
      }))
    );
    assert.ok(icons.length > 0);
    for (const icon of icons) {
      assert.match(icon.content, /^"[A-Za-z]"$/);
      assert.ok(icon.width >= 12, `an icon of ${icon.width} px`);
    }
    // At the bottom of the editor the list opens above the line: below it the card would cut it off.
    // A new tooltip waits far above the page until the editor's next measuring frame places it.
    await waitFor('the completion list placed', () => app.browser.execute(() =>
      document.querySelector('.cm-tooltip-autocomplete').getBoundingClientRect().top > -1000));
    const boxes = await app.browser.execute(() => {
      const r = (e) => { const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom }; };
      return { list: r(document.querySelector('.cm-tooltip-autocomplete')), editor: r(document.querySelector('[data-testid=editor-host]')) };
    });
    assert.ok(boxes.list.top >= boxes.editor.top && boxes.list.bottom <= boxes.editor.bottom + 1,
      `the completion list ${JSON.stringify(boxes.list)} inside the editor ${JSON.stringify(boxes.editor)}`);
    await app.screenshot('editor-completion-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-completion-zenith');
    await setTheme(app, 'glass');
    xdotool('key', 'Escape');
    await waitFor('the list to close', async () => !(await present(app, '.cm-tooltip-autocomplete')));
    await waitFor('point.ts edited', async () => (await tabOf(app, point)).dirty);

    // A middle click closes a clean tab at once.
    await openFile(app, plain);
    await waitFor('the plain tab', async () => (await tabOf(app, plain))?.active);
    const origin = await pageOrigin(app);
    await clickTab(app, origin, plain, 2);
    await waitFor('the plain tab closed', async () => (await tabOf(app, plain)) === undefined);

    // With edits it asks: No keeps the tab and its draft, Yes closes it; the file stays as it was.
    let before = visibleWindows();
    await clickTab(app, origin, point, 2);
    await answerQuestion(before, false);
    await pause(200);
    assert.equal((await tabOf(app, point))?.dirty, true);
    assert.match(await textOf(app, point), /^\}\nle/m);
    before = visibleWindows();
    await clickTab(app, origin, point, 2);
    await answerQuestion(before, true);
    await waitFor('the edited tab closed', async () => (await tabOf(app, point)) === undefined);
    assert.equal(readFileSync(point, 'utf8'), pointText);
    assert.ok(await present(app, '[data-testid=empty-state]'));
    assert.equal(await editorShown(), false);
    await assertNoErrors(app);
  });
});

test('a tab opened or activated in a full strip is shown whole, clear of the collapse button', async () => {
  await withApp('editor-tabs-strip', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const paths = Array.from({ length: 6 }, (_, i) => join(root, `a-rather-long-module-name-number-${i}.ts`));
    for (const p of paths) writeFileSync(p, `// ${p}\n`);
    await openProject(app, root);
    const placed = () => app.browser.execute(() => {
      const strip = document.querySelector('[data-testid=tabstrip]').getBoundingClientRect();
      const tab = document.querySelector('[data-testid=tab].active').getBoundingClientRect();
      const collapse = document.querySelector('[data-testid=editor-collapse]').getBoundingClientRect();
      return { clear: tab.left >= strip.left - 0.5 && tab.right <= collapse.left, tab: tab.left + '..' + tab.right, button: collapse.left };
    });
    for (const p of [...paths, paths[0], paths[5]]) {
      await openFile(app, p);
      await waitFor(`the tab of ${p}`, async () => (await tabOf(app, p))?.active);
      await waitFor(`the tab of ${p} in view`, async () => (await placed()).clear, 3000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await placed())}`);
      });
    }
    // The strip narrows with the window (and with a wider sidebar): the active tab, last in the
    // strip, stays in view. It comes back whole when the window is wide again.
    for (const [width, what] of [[900, 'narrow'], [1360, 'wide again']]) {
      await app.browser.setWindowSize(width, 860);
      await waitFor(`the ${what} window`, () => app.browser.execute((w) => window.innerWidth === w, width));
      await waitFor(`the active tab in view in the ${what} window`, async () => (await placed()).clear, 3000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await placed())}`);
      });
    }
    // Ctrl+Tab and Ctrl+Shift+Tab, as real key presses, walk the tabs round both ways.
    const activeTab = async () => (await tabs(app)).find((t) => t.active)?.id;
    assert.equal(await activeTab(), paths[5]);
    xdotool('key', 'ctrl+Tab');
    await waitFor('Ctrl+Tab from the last tab to the first', async () => (await activeTab()) === paths[0]);
    xdotool('key', 'ctrl+shift+Tab');
    await waitFor('Ctrl+Shift+Tab back to the last', async () => (await activeTab()) === paths[5]);
    xdotool('key', 'ctrl+shift+Tab');
    await waitFor('Ctrl+Shift+Tab once more', async () => (await activeTab()) === paths[4]);

    // From the keyboard: Tab from a tab reaches its close button, which shows while it has the
    // focus, and Enter there closes that tab.
    await app.browser.execute((id) => document.querySelector(`[data-testid=tab][data-id="${id}"]`).focus(), paths[2]);
    await app.browser.keys(['Tab']);
    const focused = await app.browser.execute(() => {
      const el = document.activeElement;
      return { close: el?.dataset.testid === 'tab-close', tab: el?.closest('[data-testid=tab]')?.dataset.id, opacity: getComputedStyle(el).opacity };
    });
    assert.deepEqual(focused, { close: true, tab: paths[2], opacity: '1' });
    await app.browser.keys(['Enter']);
    await waitFor('the tab closed from its button', async () => (await tabOf(app, paths[2])) === undefined);
    await app.screenshot('editor-tabs-strip-glass');

    // Collapsed, the editor's bar names the active tab with its file's own icon, as the tree does.
    await app.browser.keys(['Control', 'e']);
    await waitFor('the collapsed bar', () => present(app, '[data-testid=editor-mini]'));
    const bar = await app.browser.execute(() => {
      const badge = document.querySelector('[data-testid=editor-mini] .file-badge');
      return { badge: badge?.textContent ?? null, background: badge ? getComputedStyle(badge).backgroundColor : null };
    });
    assert.equal(bar.badge, 'TS');
    assert.notEqual(bar.background, 'rgba(0, 0, 0, 0)');
    await app.browser.$('[data-testid=editor-mini]').click();
    await waitFor('the editor back', async () => !(await present(app, '[data-testid=editor-mini]')));
    await setTheme(app, 'zenith');
    await app.screenshot('editor-tabs-strip-zenith');
    await assertNoErrors(app);
  });
});

test('tabs nobody looked at for a week close by themselves; edited, conflicted and active ones stay', async () => {
  await withApp('editor-tabs-aged', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'aged');
    mkdirSync(root, { recursive: true });
    const file = (n) => join(root, `${n}.txt`);
    for (const n of ['old', 'edited', 'changed', 'current']) writeFileSync(file(n), `${n}\n`);
    await openProject(app, root);
    for (const n of ['old', 'edited', 'changed', 'current']) await openFile(app, file(n));
    const origin = await pageOrigin(app);
    for (const n of ['edited', 'changed']) {
      await clickTab(app, origin, file(n), 1);
      await waitFor(`${n} active`, async () => (await tabOf(app, file(n)))?.active);
      await app.browser.$('.cm-content').click();
      xdotool('type', '--delay', '20', 'mine ');
      // Every key in before the next tab is clicked: a loaded page takes them in later than X.
      await waitFor(`${n} edited`, async () => (await tabOf(app, file(n))).dirty &&
        (await textOf(app, file(n))).endsWith('mine '));
    }
    writeFileSync(file('changed'), 'theirs\n');
    await waitFor('the conflict', async () => (await tabOf(app, file('changed'))).conflict);
    await clickTab(app, origin, file('current'), 1);
    await waitFor('current active', async () => (await tabOf(app, file('current')))?.active);

    // Six days on nothing closes; eight days on the clean, quiet tab does.
    const ageBy = (days) => app.browser.executeAsync((d, done) => {
      const real = window.__realNow ?? (window.__realNow = Date.now.bind(Date));
      Date.now = () => real() + d * 86_400_000;
      window.__kivoTest.closeAgedTabs().then(() => done(true));
    }, days);
    await ageBy(6);
    assert.equal((await tabs(app)).length, 4);
    await ageBy(8);
    await waitFor('the old tab closed', async () => (await tabOf(app, file('old'))) === undefined);
    assert.deepEqual((await tabs(app)).map((t) => t.name), ['edited.txt', 'changed.txt', 'current.txt']);
    assert.equal(await textOf(app, file('edited')), 'edited\nmine ');
    // The memory of when each file was looked at forgets the closed one.
    const seen = JSON.parse(await app.browser.execute(() => localStorage.getItem('kivo:tabSeen')));
    assert.deepEqual(Object.keys(seen).sort(), [file('changed'), file('current'), file('edited')].sort());
    await assertNoErrors(app);
  });
});

/** Starts the app with one edited tab of `path`; answers the app. */
async function appWithEdit(home, root, path) {
  const app = await startApp(home);
  await collectConsoleErrors(app);
  await openProject(app, root);
  await openFile(app, path);
  await waitFor('the tab', async () => (await tabOf(app, path))?.active);
  await app.browser.$('.cm-content').click();
  xdotool('key', 'ctrl+End');
  xdotool('type', '--delay', '20', 'draft');
  await waitFor('edited', async () => (await tabOf(app, path))?.dirty);
  return app;
}

async function closeAndPick(app, action) {
  const failed = closeWindow(kivoPid(app));
  assert.equal(failed, null, failed);
  await waitFor('the unsaved question', () => present(app, `[data-testid=alert-action-${action}]`));
  // The dialog zooms in; it takes clicks once it stands.
  await pause(400);
  await app.browser.$(`[data-testid=alert-action-${action}]`).click();
}

test('closing the window with edits asks: cancel keeps all, save writes and quits, discard quits leaving the file', async () => {
  for (const pick of ['save', 'discard']) {
    const home = makeHome();
    let app;
    try {
      const root = join(home.home, 'quit');
      mkdirSync(root, { recursive: true });
      const path = join(root, 'todo.txt');
      writeFileSync(path, 'todo\n');
      app = await appWithEdit(home, root, path);
      await closeAndPick(app, 'cancel');
      await waitFor('the question gone', async () => !(await present(app, '[data-testid=alert-action-cancel]')));
      assert.equal((await tabOf(app, path)).dirty, true);
      assert.equal(await textOf(app, path), 'todo\ndraft');
      await assertNoErrors(app);

      await closeAndPick(app, pick);
      await app.waitForStderr(EXITED, 20000);
      assert.deepEqual(app.stderrLines(EXITED), ['[e2e] kivo exited with status 0']);
      assert.equal(readFileSync(path, 'utf8'), pick === 'save' ? 'todo\ndraft' : 'todo\n');
    } finally {
      if (app) await app.stop();
      home.cleanup();
    }
  }
});

// The code is drawn in the generic monospace family: the fold marks come from whichever font
// has them, so the columns are checked with each family a Debian machine may give it.
const MONOSPACES = [
  ['DejaVu Sans Mono', 'fonts-dejavu-core', 'dejavu'],
  ['Noto Sans Mono', 'fonts-noto-mono', 'noto'],
];
for (const [family, packageName, font] of MONOSPACES) {
  test(`a very large file is coloured where it is shown: at its end at once, and while typing there; later files of its language from the start; only a small one folds, and no column moves for it (${family} as monospace)`, async () => {
    const fonts = monospaceAs(family, { packageName });
    try {
      await withApp(`editor-large-colours-${font}`, async (app, home) => {
        await collectConsoleErrors(app);
        const root = join(home.home, 'large');
        mkdirSync(root, { recursive: true });
        const big = join(root, 'big.ts');
        const lines = Array.from({ length: 60_000 }, (_, i) => `export const value${i} = ${i}; // line ${i}`);
        writeFileSync(big, lines.join('\n') + '\n');
        await openProject(app, root);
        await openFile(app, big);
        await waitFor('the big tab', async () => (await tabOf(app, big))?.active, 30000);
        const keywordColoured = (text) => app.browser.execute((t) =>
          [...document.querySelectorAll('.cm-line')].some((l) => l.textContent.startsWith(t) &&
            getComputedStyle(l.querySelector('span') ?? l).color === 'rgb(199, 146, 234)'), text);
        await waitFor('the first lines coloured', () => keywordColoured('export const value0 '), 30000);
        await app.browser.$('.cm-content').click();
        xdotool('key', 'ctrl+End');
        await waitFor('the last lines coloured', () => keywordColoured('export const value59999 '), 30000);
        xdotool('type', '--delay', '20', 'export let typed = 1;');
        await waitFor('the typed line coloured', () => keywordColoured('export let typed'), 30000);
        // The colours came while the caret stood in the typed line: it is where the keys left it,
        // and the next keys land after the last ones, each colouring included.
        const caret = () => app.browser.execute(() => {
          const sel = getSelection();
          const line = sel.focusNode?.nodeType === 3 ? sel.focusNode.parentElement.closest('.cm-line') : sel.focusNode?.closest?.('.cm-line');
          const lines = document.querySelectorAll('.cm-content .cm-line');
          const range = document.createRange();
          range.setStart(line ?? document.body, 0);
          range.setEnd(sel.focusNode ?? document.body, sel.focusOffset);
          return { collapsed: sel.isCollapsed, last: !!line && line === lines[lines.length - 1], before: range.toString() };
        });
        assert.deepEqual(await caret(), { collapsed: true, last: true, before: 'export let typed = 1;' });
        // Each word coloured before the next is typed, the caret in it while its colour came.
        for (const [word, token] of [[' const', 'const'], [' more', 'more'], [' = 2;', '2']]) {
          xdotool('type', '--delay', '20', word);
          await waitFor(`${token} coloured`, () => app.browser.execute((t) => {
            const lines = document.querySelectorAll('.cm-content .cm-line');
            return [...lines[lines.length - 1].querySelectorAll('span')].some((s) => s.textContent === t);
          }, token), 30000);
        }
        const typedLine = 'export let typed = 1; const more = 2;';
        assert.equal((await textOf(app, big)).slice(-typedLine.length - 1), '\n' + typedLine);
        assert.deepEqual(await caret(), { collapsed: true, last: true, before: 'export let typed = 1; const more = 2;' });
        await app.screenshot(`editor-large-end-${font}`);
        // With the grammar loaded, the next files of its language are coloured from their first
        // state on, a large one by its window and a small one by the whole grammar.
        const second = join(root, 'second.ts');
        writeFileSync(second, lines.slice(0, 40_000).join('\n') + '\n');
        const small = join(root, 'small.ts');
        writeFileSync(small, 'export const small = 1;\nfunction f() {\n  return small;\n}\n');
        for (const [path, first] of [[second, 'export const value0 '], [small, 'export const small ']]) {
          await openFile(app, path);
          await waitFor(`${path} active`, async () => (await tabOf(app, path))?.active, 30000);
          await waitFor(`${path} coloured`, () => keywordColoured(first), 30000);
        }

        // The fold gutter: the small file's block has its mark, which folds and unfolds on a click;
        // a large file, which folds nothing, shows none, in a column as wide as the small file's.
        const foldGutter = () => app.browser.execute(() => {
          const g = document.querySelector('.cm-foldGutter');
          const shown = [...g.querySelectorAll('.cm-gutterElement')].filter((e) => e.style.visibility !== 'hidden' && e.textContent);
          return { width: g.getBoundingClientRect().width, marks: shown.map((e) => e.textContent), folded: !!document.querySelector('.cm-foldPlaceholder') };
        });
        const open = await waitFor('the block\'s fold mark', async () => {
          const g = await foldGutter();
          return g.marks.length === 1 ? g : null;
        }, 30000);
        assert.deepEqual([open.marks, open.folded], [['⌄'], false]);
        // A shown mark, the one a person clicks.
        const mark = (title) => app.browser.$(`.cm-foldGutter .cm-gutterElement:not([style*="hidden"]) [title="${title}"]`);
        await mark('Fold line').click();
        await waitFor('the block folded', async () => (await foldGutter()).folded);
        assert.deepEqual((await foldGutter()).marks, ['›']);
        await mark('Unfold line').click();
        await waitFor('the block unfolded', async () => !(await foldGutter()).folded);
        assert.deepEqual((await foldGutter()).marks, ['⌄']);
        await openFile(app, big);
        await waitFor('the big tab again', async () => (await tabOf(app, big))?.active, 30000);
        assert.deepEqual(await foldGutter(), { width: open.width, marks: [], folded: false });

        // Switching between a file that folds and one that does not, their line numbers as wide,
        // moves no column: the code starts where it started, whichever glyphs the font has.
        const medium = join(root, 'medium.ts');
        writeFileSync(medium, 'function f() {\n  return 1;\n}\n' + lines.slice(0, 12_000).join('\n') + '\n');
        const columns = () => app.browser.execute(() => {
          const left = (s) => document.querySelector(s).getBoundingClientRect().left;
          return { lineNumbers: left('.cm-lineNumbers'), folds: left('.cm-foldGutter'), code: left('.cm-content') };
        });
        const bigColumns = await columns();
        await openFile(app, medium);
        await waitFor('the medium tab', async () => (await tabOf(app, medium))?.active, 30000);
        await waitFor('the medium file\'s fold mark', async () => (await foldGutter()).marks.length > 0, 30000);
        assert.deepEqual(await columns(), bigColumns);
        await app.screenshot(`editor-gutter-glass-${font}`);
        await setTheme(app, 'zenith');
        await app.screenshot(`editor-gutter-zenith-${font}`);
        await setTheme(app, 'glass');
        await openFile(app, big);
        await waitFor('the big tab once more', async () => (await tabOf(app, big))?.active, 30000);
        assert.deepEqual(await columns(), bigColumns);
        await assertNoErrors(app);
      }, { env: fonts.env });
    } finally {
      fonts.cleanup();
    }
  });
}
