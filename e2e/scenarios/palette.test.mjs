// The quick-open palette in the real window: Ctrl+P and the top bar's search pill open it, typed
// letters narrow it, Enter opens the file in a tab, Escape and a click outside close it; ">"
// lists the commands, and a file that a sibling git worktree changed is offered from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';

const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe' }).toString();
const items = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="palette-item"]')].map((e) => ({
      kind: e.dataset.kind,
      id: e.dataset.id,
      text: e.textContent.trim(),
      selected: e.classList.contains('selected'),
    }))
  );
const inputValue = (app) => app.browser.execute(() => document.querySelector('[data-testid="palette-input"]')?.value ?? null);
const focusedInput = (app) =>
  app.browser.execute(() => document.activeElement === document.querySelector('[data-testid="palette-input"]'));
const activeTab = async (app) => (await app.browser.execute(() => window.__kivoTest.tabs())).find((t) => t.active)?.id ?? null;

function makeProject(home) {
  const root = join(home.home, 'shop');
  mkdirSync(join(root, 'src', 'cart'), { recursive: true });
  mkdirSync(join(root, 'docs'));
  writeFileSync(join(root, 'README.md'), '# shop\n');
  writeFileSync(join(root, 'src', 'cart', 'checkout.ts'), 'export const total = 1;\n');
  writeFileSync(join(root, 'src', 'index.ts'), 'export {};\n');
  writeFileSync(join(root, 'docs', 'guide.md'), '# guide\n');
  git(root, 'init', '-q', '-b', 'main');
  git(root, '-c', 'user.name=t', '-c', 'user.email=t@e', 'add', '.');
  git(root, '-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '-m', 'start');
  // A sibling worktree where an agent changed the guide.
  const sibling = join(home.home, 'shop-agent');
  git(root, 'worktree', 'add', '-q', '-b', 'agent', sibling);
  writeFileSync(join(sibling, 'docs', 'guide.md'), '# guide, by the agent\n');
  return { root, sibling };
}

test('Ctrl+P, type, Enter opens the file; the palette closes and resets', async () => {
  await withApp('palette', async (app, home) => {
    const { root, sibling } = makeProject(home);
    await app.waitForStderr(/frontend up/);
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);

    // The new project's terminal has the focus: there Ctrl+Shift+P opens the whole palette
    // (Ctrl+P belongs to the shell).
    await waitFor('the terminal focused', () => app.browser.execute(() => !!document.activeElement?.closest('.xterm')));
    await app.browser.keys(['Control', 'Shift', 'p']);
    await waitFor('the palette', () => present(app, '[data-testid="palette"]'));
    assert.equal(await inputValue(app), '');
    await waitFor('the field focused', () => focusedInput(app));
    await waitFor('the project files listed', async () => (await items(app)).some((i) => i.id === join(root, 'src', 'index.ts')));
    const first = await items(app);
    assert.equal(first[0].kind, 'command');
    assert.equal(first.filter((i) => i.kind === 'command').length, 17);
    assert.ok(first[0].selected);

    // Key by key, through the real input.
    await app.browser.keys([...'chk']);
    await waitFor('the narrowed list', async () => (await items(app))[0]?.id === join(root, 'src', 'cart', 'checkout.ts'));
    await app.screenshot('palette-glass');
    // Without a GPU the page is painted flat, with no blur under the palette: its fill is then
    // nearly solid, so the editor's text does not read through the list.
    const fill = await app.browser.execute(() => ({
      paint: document.documentElement.dataset.paint ?? '',
      background: getComputedStyle(document.querySelector('.palette')).backgroundColor,
    }));
    if (!existsSync('/dev/dri') || !readdirSync('/dev/dri').some((n) => n.startsWith('renderD'))) {
      assert.equal(fill.paint, 'flat');
      // "rgba(r, g, b, a)" or, for a mixed colour, "color(srgb r g b / a)"; no alpha is opaque.
      const alpha = Number(/(?:,|\/)\s*([\d.]+)\)$/.exec(fill.background)?.[1] ?? 1);
      assert.ok(alpha >= 0.9, `palette fill ${fill.background}`);
    }
    await app.browser.keys(['Enter']);
    await waitFor('checkout.ts open in a tab', async () => (await activeTab(app)) === join(root, 'src', 'cart', 'checkout.ts'));
    assert.equal(await present(app, '[data-testid="palette"]'), false);

    // From the editor Ctrl+P opens it. The sibling worktree's copy of the guide stands in for
    // the project's own.
    await waitFor('the editor focused', () => app.browser.execute(() => !!document.activeElement?.closest('.cm-editor')));
    await app.browser.keys(['Control', 'p']);
    await waitFor('the palette again, empty', async () => (await inputValue(app)) === '');
    await app.browser.keys([...'guide']);
    await waitFor('the sibling guide', async () => {
      const list = await items(app);
      return list.length > 0 && list[0].id === join(sibling, 'docs', 'guide.md');
    });
    assert.ok(!(await items(app)).some((i) => i.id === join(root, 'docs', 'guide.md')));
    // Down past the end stays on the last item; Escape closes without opening anything.
    await app.browser.keys(['ArrowDown', 'ArrowDown']);
    await app.browser.keys(['Escape']);
    await waitFor('closed by Escape', async () => !(await present(app, '[data-testid="palette"]')));
    assert.equal(await activeTab(app), join(root, 'src', 'cart', 'checkout.ts'));
    // The editor it was opened from has the keys again.
    await waitFor('the editor focused again', () => app.browser.execute(() => !!document.activeElement?.closest('.cm-editor')));

    // Ctrl+Shift+P lists the commands only; a command runs from there.
    await app.browser.keys(['Control', 'Shift', 'p']);
    await waitFor('the command query', async () => (await inputValue(app)) === '>');
    assert.ok((await items(app)).every((i) => i.kind === 'command'));
    await app.browser.keys([...' zenit']);
    await waitFor('the theme command', async () => (await items(app))[0]?.id === 'theme-zenith');
    await app.browser.keys(['Enter']);
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));

    // The top bar's search pill opens it as well; a click outside the box closes it.
    await app.browser.$('[data-testid="search-pill"]').click();
    await waitFor('the palette from the pill', () => present(app, '[data-testid="palette"]'));
    await app.browser.keys([...'read']);
    await waitFor('the readme', async () => (await items(app))[0]?.id === join(root, 'README.md'));
    await app.screenshot('palette-zenith');
    await app.browser.keys(['Control', 'a', 'Backspace']);
    await app.browser.keys([...'qxjz']);
    await waitFor('nothing found', () => present(app, '[data-testid="palette-empty"]'));
    await app.browser.keys(['Enter']);
    assert.equal(await present(app, '[data-testid="palette"]'), true);
    await app.browser.action('pointer').move({ x: 30, y: 500 }).down().up().perform();
    await waitFor('closed by a click outside', async () => !(await present(app, '[data-testid="palette"]')));

    await assertNoErrors(app);
  });
});
