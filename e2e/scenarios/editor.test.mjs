// Editing files in the page, driven with real key events and clicks: a project is added, a file
// opened through the page's open-file action, typed into and saved with Ctrl+S; a change on
// disk while the tab holds edits shows the conflict, and either side can be kept; a save the
// disk refuses keeps the draft and says why; PDF, image and video previews; screenshots of
// each and of coloured source text in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { writePdf } from '../lib/pdf.mjs';
import { openFile, openProject, setTheme, tabOf, textOf } from '../lib/tabs.mjs';

const bodyText = (app) => app.browser.execute(() => document.body.innerText);

/** A folder the disk refuses to write into, also for root (which ignores the mode bits). */
function makeReadOnly(dir) {
  chmodSync(dir, 0o555);
  if (process.getuid?.() === 0) execFileSync('chattr', ['+i', dir]);
}
function makeWritable(dir) {
  if (process.getuid?.() === 0) execFileSync('chattr', ['-i', dir]);
  chmodSync(dir, 0o755);
}

const SOURCE = `// A small module to edit.
export interface Point {
  x: number;
  y: number;
}

export function length(p: Point): number {
  return Math.sqrt(p.x * p.x + p.y * p.y); // 42
}
`;

test('edit, save, conflicts with the disk, a refused save', async () => {
  await withApp('editor-edit', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(join(root, 'locked'), { recursive: true });
    const file = join(root, 'point.ts');
    writeFileSync(file, SOURCE);
    await openProject(app, root);
    await openFile(app, file);
    await waitFor('the tab', async () => (await tabOf(app, file))?.active);
    await waitFor('coloured keywords', () =>
      app.browser.execute(() => [...document.querySelectorAll('.cm-content span')].some((s) => getComputedStyle(s).color === 'rgb(199, 146, 234)'))
    );

    // Real keys: click into the text, go to the end, type, save.
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+End');
    xdotool('type', '--delay', '15', 'const answer = 42;');
    await waitFor('dirty', async () => (await tabOf(app, file)).dirty);
    assert.ok(await present(app, '[data-testid="tab-dirty"]'));
    await app.screenshot('editor-edited-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-edited-zenith');
    await setTheme(app, 'glass');
    xdotool('key', 'ctrl+s');
    await waitFor('the file on disk', () => readFileSync(file, 'utf8') === SOURCE + 'const answer = 42;');
    await waitFor('clean', async () => !(await tabOf(app, file)).dirty);

    // Edits, then the file changes on disk: the tab turns conflicted; keep mine and save it.
    xdotool('type', '--delay', '15', ' // mine');
    await waitFor('dirty again', async () => (await tabOf(app, file)).dirty);
    writeFileSync(file, 'theirs\n');
    await waitFor('the conflict', async () => (await tabOf(app, file)).conflict);
    assert.ok(await present(app, '[data-testid="conflict-bar"]'));
    await app.screenshot('editor-conflict');
    await app.browser.$('[data-testid="conflict-keep"]').click();
    await waitFor('no conflict', async () => !(await tabOf(app, file)).conflict);
    assert.ok((await tabOf(app, file)).dirty);
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+s');
    await waitFor('mine on disk', () => readFileSync(file, 'utf8').endsWith('const answer = 42; // mine'));

    // Again, and this time the disk's side wins.
    xdotool('key', 'ctrl+End');
    xdotool('type', '--delay', '15', ' lost');
    await waitFor('dirty a third time', async () => (await tabOf(app, file)).dirty);
    writeFileSync(file, 'theirs\r\nwin\r\n');
    await waitFor('the second conflict', async () => (await tabOf(app, file)).conflict);
    await app.browser.$('[data-testid="conflict-reload"]').click();
    await waitFor('the disk text', async () => (await textOf(app, file)) === 'theirs\r\nwin\r\n');
    const reloaded = await tabOf(app, file);
    assert.equal(reloaded.dirty || reloaded.conflict, false);

    // A file in a folder the disk refuses: the save fails, the draft stays, dirty, and the toast says why.
    const locked = join(root, 'locked', 'notes.txt');
    writeFileSync(locked, 'first\n');
    makeReadOnly(join(root, 'locked'));
    try {
      await openFile(app, locked);
      await waitFor('the locked tab', async () => (await tabOf(app, locked))?.active);
      await app.browser.$('.cm-content').click();
      xdotool('key', 'ctrl+End');
      xdotool('type', '--delay', '15', 'draft');
      await waitFor('locked dirty', async () => (await tabOf(app, locked)).dirty);
      xdotool('key', 'ctrl+s');
      await waitFor('the refusal', async () => /Could not save notes\.txt: .+/.test(await bodyText(app)));
      await app.screenshot('editor-save-refused');
      assert.equal((await tabOf(app, locked)).dirty, true);
      assert.equal(await textOf(app, locked), 'first\ndraft');
      assert.equal(readFileSync(locked, 'utf8'), 'first\n');
    } finally {
      makeWritable(join(root, 'locked'));
    }

    // A binary file opens no tab and says why.
    const bin = join(root, 'blob.dat');
    writeFileSync(bin, Buffer.from([1, 2, 0, 3]));
    await openFile(app, bin);
    await waitFor('the binary message', async () => (await bodyText(app)).includes('Binary file'));
    assert.equal(await tabOf(app, bin), undefined);
    await assertNoErrors(app);
  });
});

test('each tab keeps its own scroll and selection: a file opened from a scrolled tab starts at its top', async () => {
  await withApp('editor-scroll', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const lines = (name, n) => Array.from({ length: n }, (_, i) => `// ${name} line ${i + 1}`).join('\n') + '\n';
    const long = join(root, 'long.ts'), other = join(root, 'other.ts');
    writeFileSync(long, lines('long', 5000));
    writeFileSync(other, lines('other', 3000));
    await openProject(app, root);
    await openFile(app, long);
    await waitFor('the long file', () => app.browser.execute(() => !!document.querySelector('.cm-line')));
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+End');
    const scrolled = () => app.browser.execute(() => document.querySelector('.cm-scroller').scrollTop);
    await waitFor('the long file scrolled to its end', async () => (await scrolled()) > 1000);

    const firstShown = () => app.browser.execute(() => {
      const scroller = document.querySelector('.cm-scroller');
      const top = scroller.getBoundingClientRect().top;
      const line = [...document.querySelectorAll('.cm-line')].find((l) => l.getBoundingClientRect().bottom > top + 1);
      return line?.textContent ?? null;
    });
    await openFile(app, other);
    await waitFor('the new file from its first line', async () => (await firstShown()) === '// other line 1');
    // A selection in the other file: its first line, chosen by the keys.
    await app.browser.$('.cm-content').click();
    xdotool('key', 'ctrl+Home', 'shift+End');
    // The keys reach the page in their own time: the tab is switched once the line is chosen.
    await waitFor('the other file\'s first line chosen', () =>
      app.browser.execute(() => document.getSelection()?.toString() === '// other line 1'));
    await openFile(app, long);
    await waitFor('the long file back at its end', async () => /^\/\/ long line (4[89]\d\d|5000)$/.test(await firstShown() ?? ''));
    // Each tab's selection is where it was left: typing at the long file's end, and over the
    // other file's chosen first line once it is shown again.
    xdotool('type', 'Z');
    await waitFor('the key at the long file\'s end', async () => (await textOf(app, long)).endsWith('// long line 5000\nZ'));
    await openFile(app, other);
    await waitFor('the other file at its top', async () => (await firstShown()) === '// other line 1');
    xdotool('type', 'Q');
    await waitFor('the first line typed over', async () => (await textOf(app, other)).startsWith('Q\n// other line 2\n'));
    await assertNoErrors(app);
  });
});

test('the main column lays itself out alone, except while a note is focused: then the veil covers the window', async () => {
  await withApp('editor-note-veil', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(join(root, '.kivo-context'), { recursive: true });
    const note = join(root, '.kivo-context', 'idea.md');
    writeFileSync(note, '# An idea\n\nWritten down.\n');
    await openProject(app, root);
    await openFile(app, note);
    await waitFor('the note', () => present(app, '.note-controls .note-focus'));
    // Where each box lies and how the column is contained.
    const frame = () => app.browser.execute(() => {
      const box = (s) => {
        const e = document.querySelector(s);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round);
      };
      return {
        veil: box('.note-veil'), card: box('.editor-card'), column: box('.main-col'),
        window: [0, 0, innerWidth, innerHeight], contain: getComputedStyle(document.querySelector('.main-col')).contain
      };
    });
    const before = await frame();
    assert.equal(before.veil, null);
    // A card that gains or loses a child is laid out within the column, never from the page's root.
    assert.match(before.contain, /size/);
    assert.match(before.contain, /layout/);

    await app.browser.$('.note-controls .note-focus').click();
    await waitFor('the note focused', async () => {
      const f = await frame();
      return f.veil !== null && JSON.stringify(f.card) === JSON.stringify(f.column);
    });
    const focused = await frame();
    // The veil is fixed over the whole window, sidebar and project column included.
    assert.deepEqual(focused.veil, focused.window);
    assert.equal(focused.contain, 'none');

    await app.browser.$('.note-controls .note-focus').click();
    await waitFor('the note back in its card', async () => {
      const f = await frame();
      return f.veil === null && /layout/.test(f.contain) && JSON.stringify(f.card) === JSON.stringify(before.card);
    });
    await assertNoErrors(app);
  });
});

test('previews: a PDF page, an image and a video; closing releases their URLs', async () => {
  await withApp('editor-previews', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'media');
    mkdirSync(root, { recursive: true });
    const pdf = join(root, 'report.pdf');
    writePdf(pdf, 3);
    const png = join(root, 'pic.png');
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=1', 'pattern=smpte', '!',
      'video/x-raw,width=320,height=200', '!', 'pngenc', '!', 'filesink', `location=${png}`]);
    const webm = join(root, 'clip.webm');
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=50', 'pattern=ball', '!',
      'video/x-raw,width=320,height=240,framerate=25/1', '!', 'vp8enc', '!', 'webmmux', '!', 'filesink', `location=${webm}`]);
    const text = join(root, 'notes.txt');
    writeFileSync(text, 'kept as it is\n');
    const fresh = join(root, 'fresh.txt');
    writeFileSync(fresh, 'kept as it is\n');
    await openProject(app, root);

    // The keys were in a text file when the preview came up: typing now changes nothing out of
    // sight, and the text under the preview does not show through it.
    await openFile(app, text);
    await app.browser.$('.cm-content').click();
    await openFile(app, pdf);
    await app.browser.keys('x');
    await app.browser.keys(['Enter']);
    assert.equal(await textOf(app, text), 'kept as it is\n');
    assert.equal((await tabOf(app, text)).dirty, false);
    assert.equal(await app.browser.execute(() => getComputedStyle(document.querySelector('.cm-content')).visibility), 'hidden');
    // A text file opened from the preview, and the text tab clicked in the strip, take the keys.
    for (const path of [fresh, text]) {
      if (path === fresh) await openFile(app, path);
      else await app.browser.$(`[data-testid="tab"][data-id="${path}"]`).click();
      await app.browser.keys('y');
      await waitFor(`the key in ${path}`, async () => (await textOf(app, path)).replace('y', '') === 'kept as it is\n');
      await app.browser.keys(['Backspace']);
      await waitFor('the key taken back', async () => (await textOf(app, path)) === 'kept as it is\n');
      await openFile(app, pdf);
    }
    await waitFor('three pages drawn', () => app.browser.execute(() => document.querySelectorAll('.pdf-page').length === 3), 30000);
    await waitFor('ink on the first page', () =>
      app.browser.execute(() => {
        const c = document.querySelector('.pdf-page');
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let dark = 0;
        for (let i = 0; i < px.length; i += 16) if (px[i] < 128 && px[i + 3] > 0) dark++;
        return dark > 50;
      })
    );
    assert.equal(await app.browser.execute(() => document.querySelector('.pdf-page').getAttribute('aria-label')), 'report.pdf · 1/3');
    await app.screenshot('preview-pdf-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('preview-pdf-zenith');
    await setTheme(app, 'glass');

    await openFile(app, png);
    await waitFor('the image', () => app.browser.execute(() => document.querySelector('.preview-image')?.naturalWidth === 320));
    await app.screenshot('preview-image');

    await openFile(app, webm);
    await waitFor('the video', () => app.browser.execute(() => (document.querySelector('.preview-video')?.readyState ?? 0) >= 1), 20000);
    assert.equal(await app.browser.execute(() => document.querySelector('.preview-video').videoWidth), 320);
    await app.screenshot('preview-video');

    assert.equal(await app.browser.execute(() => window.__kivoTest.previewUrls()), 3);
    // The close button shows while the pointer is over its tab.
    for (const id of [webm, png, pdf]) {
      await app.browser.$(`[data-testid="tab"][data-id="${id}"]`).moveTo();
      await app.browser.$(`[data-testid="tab"][data-id="${id}"] [data-testid="tab-close"]`).click();
      await waitFor(`closed ${id}`, async () => (await tabOf(app, id)) === undefined);
    }
    assert.equal(await app.browser.execute(() => window.__kivoTest.previewUrls()), 0);
    await assertNoErrors(app);
  });
});
