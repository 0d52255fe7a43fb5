// Minified files of one long line in the real window (2 MB, and 20 KB, whose hidden parts are
// narrower): typed at the line's far end, then Ctrl+Home and typed again, each text lands where
// the cursor is (in the document and in the saved file) and the view shows the line's start;
// scrolled sideways, the line numbers stay clear of the text, in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { artifacts, waitFor, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';
import { openFile, openProject, setTheme, tabOf, textOf } from '../lib/tabs.mjs';

/** About `bytes` of minified script on one line, no line end. */
function minified(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const part = `var item${i}=function(left,right){return left*${i}+right};`;
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}

/** Where the line's first character and the caret stand, and how far the view is scrolled. */
const startShown = (app) =>
  app.browser.execute(() => {
    const scroller = document.querySelector('.editor-host .cm-scroller');
    const line = scroller.querySelector('.cm-line');
    const first = document.createTreeWalker(line, NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    range.setStart(first, 0);
    range.setEnd(first, 1);
    const char = range.getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    const gutter = scroller.querySelector('.cm-gutters').getBoundingClientRect();
    const caret = scroller.querySelector('.cm-cursor')?.getBoundingClientRect() ?? null;
    return {
      scrollLeft: scroller.scrollLeft,
      firstText: line.textContent.slice(0, 12),
      // The first drawn character is the line's own first one, just right of the gutter.
      charLeft: char.left - gutter.right,
      charInView: char.left >= gutter.right && char.right <= view.right,
      caretLeft: caret ? caret.left - gutter.right : null,
    };
  });

/**
 * Reads the window's pixels back from a screenshot (decoded by the page): for the gutter's
 * left padding (no digits drawn there), the colours seen beside the text's line and below it,
 * where nothing but the gutter's own background can be.
 */
async function gutterPixels(app, name) {
  await app.screenshot(name);
  const png = readFileSync(join(artifacts, `${name}.png`)).toString('base64');
  return app.browser.executeAsync((data, done) => {
    const gutter = document.querySelector('.editor-host .cm-gutters').getBoundingClientRect();
    const line = document.querySelector('.editor-host .cm-line').getBoundingClientRect();
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      const scale = image.width / innerWidth;
      const strip = (top, height) => {
        const px = g.getImageData(
          Math.round((gutter.left + 2) * scale),
          Math.round(top * scale),
          Math.round(16 * scale),
          Math.round(height * scale)
        ).data;
        const colours = new Set();
        for (let i = 0; i < px.length; i += 4) colours.add(`${px[i]},${px[i + 1]},${px[i + 2]}`);
        return [...colours];
      };
      done({ beside: strip(line.top + 2, line.height - 4), below: strip(line.bottom + 20, 40) });
    };
    image.onerror = () => done(null);
    image.src = `data:image/png;base64,${data}`;
  }, png);
}

/** Far end, type, Ctrl+Home, type, save: each text where the cursor was, on screen and on disk. */
async function typeAtBothEnds(app, file, text) {
  await openFile(app, file);
  await waitFor('the whole file, editable', async () =>
    (await tabOf(app, file))?.active &&
    (await app.browser.execute(() => document.querySelector('.editor-host .cm-content')?.getAttribute('contenteditable') === 'true')), 30000);

  // Real keys: to the far end of the line, typed there.
  await app.browser.$('.editor-host .cm-content').click();
  xdotool('key', 'ctrl+End');
  xdotool('type', '--delay', '20', '/*end*/');
  await waitFor('the text typed at the far end', async () => (await textOf(app, file)).includes('/*end*/'), 30000);
  const ended = await textOf(app, file);
  assert.equal(ended.indexOf('/*end*/'), text.length, `${basename(file)}: typed at the far end of the line`);
  assert.ok((await app.browser.execute(() => document.querySelector('.editor-host .cm-scroller').scrollLeft)) > 10000, 'the view at the far end');

  // Back to the start: the view follows the caret there, and typing lands at offset 0.
  xdotool('key', 'ctrl+Home');
  await waitFor("the line's start in view", async () => {
    const s = await startShown(app);
    return s.charInView && s.firstText === text.slice(0, 12) && s.caretLeft !== null && Math.abs(s.caretLeft - s.charLeft) < 4;
  }).catch(async (e) => assert.fail(`${basename(file)}: ${e.message}: ${JSON.stringify(await startShown(app))}`));
  xdotool('type', '--delay', '20', '/*start*/');
  await waitFor('the text typed at the start', async () => (await textOf(app, file)).includes('/*start*/'), 30000);
  const edited = await textOf(app, file);
  const at = edited.indexOf('/*start*/');
  assert.equal(at, 0, `${basename(file)}: typed at offset 0, not inside the line (${JSON.stringify(edited.slice(Math.max(0, at - 20), at + 30))})`);
  assert.equal(edited, '/*start*/' + text + '/*end*/');

  xdotool('key', 'ctrl+s');
  await waitFor('the saved file', () => readFileSync(file, 'utf8') === '/*start*/' + text + '/*end*/', 30000);
  await waitFor('clean', async () => !(await tabOf(app, file)).dirty);
}

test('one long line: typing at either end after Ctrl+End and Ctrl+Home lands there; the gutter covers the text', async () => {
  await withApp('editor-long-line', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const files = [
      { name: 'bundle.min.js', bytes: 2 << 20 },
      { name: 'small.min.js', bytes: 20_000 }
    ].map((f) => ({ path: join(root, f.name), text: minified(f.bytes) }));
    for (const f of files) writeFileSync(f.path, f.text);
    await openProject(app, root);
    for (const f of files) await typeAtBothEnds(app, f.path, f.text);

    // The large file's start, as it shows in both themes.
    await openFile(app, files[0].path);
    await waitFor('the large file shown', async () => (await tabOf(app, files[0].path))?.active);
    for (const theme of ['glass', 'zenith']) {
      await setTheme(app, theme);
      await app.screenshot(`editor-long-line-start-${theme}`);
    }

    // Scrolled sideways, the gutter's own background hides the text passing under it: beside the
    // line its left padding shows only the colour it shows below the line, where no text is.
    xdotool('key', 'End');
    await waitFor('scrolled sideways', () => app.browser.execute(() => document.querySelector('.editor-host .cm-scroller').scrollLeft > 10000));
    for (const theme of ['glass', 'zenith']) {
      await setTheme(app, theme);
      const alpha = await app.browser.execute(() => {
        const colour = getComputedStyle(document.querySelector('.editor-host .cm-gutters')).backgroundColor;
        const parts = colour.match(/[\d.]+/g).map(Number);
        return parts.length === 4 ? parts[3] : 1;
      });
      assert.equal(alpha, 1, `the gutter is opaque under ${theme}`);
      const pixels = await gutterPixels(app, `editor-long-line-gutter-${theme}`);
      assert.ok(pixels, 'the screenshot decodes');
      assert.equal(pixels.below.length, 1, `one background colour below the line under ${theme}: ${pixels.below}`);
      assert.deepEqual(pixels.beside, pixels.below, `no text shows through the gutter under ${theme}`);
    }
    await setTheme(app, 'glass');
    await assertNoErrors(app);
  });
});
