// Opening a long file in the real window: its first lines show at once in a view that cannot be
// edited yet, then the whole text comes into the same view; what is typed and saved after that
// is the whole file. A file that fails past its first part ends with the reason and no tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';
import { openFile, openProject, setTheme, tabOf } from '../lib/tabs.mjs';

const bodyText = (app) => app.browser.execute(() => document.body.innerText);

/** About `bytes` of TypeScript, one distinct line after another. */
function source(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const line = i % 5 === 0 ? `// line ${i}` : `export const value${i}: string = "item ${i}"; // line ${i}`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

test('a long file shows its first lines, then its whole text; typing and saving see the whole', async () => {
  await withApp('editor-open-long', async (app, home) => {
    await collectConsoleErrors(app);
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const big = join(root, 'big.ts');
    const text = source(8 << 20);
    writeFileSync(big, text);
    // Well-formed for its first 300 KB, then a byte that is not UTF-8.
    const bad = join(root, 'bad.ts');
    writeFileSync(bad, Buffer.concat([Buffer.from(source(300_000)), Buffer.from([0xff, 0x0a])]));
    await openProject(app, root);

    // Watched in the page frame by frame: the first line on screen, and whether it could be
    // edited then; the open's promise is kept to see the whole come in.
    const first = await app.browser.executeAsync((p, done) => {
      window.__opening = window.__kivoTest.openFile(p);
      const look = () => {
        const line = document.querySelector('.editor-host .cm-line');
        if (!line) return requestAnimationFrame(look);
        const content = document.querySelector('.editor-host .cm-content');
        done({ line: line.textContent, editable: content.getAttribute('contenteditable') });
      };
      requestAnimationFrame(look);
    }, big);
    assert.equal(first.line, text.slice(0, text.indexOf('\n')));
    assert.equal(first.editable, 'false', 'the first lines show before the whole text, not editable');
    await app.browser.executeAsync((done) => window.__opening.then(() => done(true)));
    await waitFor('editable', () =>
      app.browser.execute(() => document.querySelector('.editor-host .cm-content')?.getAttribute('contenteditable') === 'true'));
    assert.equal((await tabOf(app, big)).dirty, false);
    await app.screenshot('editor-open-whole-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('editor-open-whole-zenith');
    await setTheme(app, 'glass');

    // Real keys at the end of the whole text, then Ctrl+S: the file on disk is all of it and more.
    await app.browser.$('.editor-host .cm-content').click();
    xdotool('key', 'ctrl+End');
    xdotool('type', '--delay', '20', '// end');
    await waitFor('dirty', async () => (await tabOf(app, big)).dirty);
    xdotool('key', 'ctrl+s');
    await waitFor('the whole file and the typed line on disk', () => readFileSync(big, 'utf8') === text + '// end', 30000);
    await waitFor('clean', async () => !(await tabOf(app, big)).dirty);

    // Past its first part the file is not UTF-8: the reason shows and no tab of it stays.
    await openFile(app, bad);
    await waitFor('the not-UTF-8 message', async () => /Could not open bad\.ts: .*UTF-8/.test(await bodyText(app)));
    assert.equal(await tabOf(app, bad), undefined);
    assert.equal((await tabOf(app, big)).active, true);
    await assertNoErrors(app);
  });
});
