// Screenshots of the editor card and the terminal card in both themes, styled as the page is
// where it is painted without compositing ("flat") and as it is where it is composited, to look
// at side by side after a change of the cards' styles. The window here always paints flat (no
// GPU), so the composited styling is shown without its backdrop blurs. Run by hand:
//   KIVO_BINARY=build/kivo node e2e/tools/editor_looks.mjs
// The PNGs go to e2e/artifacts as looks-<theme>-<paint>.png.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, waitFor } from '../lib/app.mjs';
import { runBench } from '../bench/pairs.mjs';

const home = makeHome('kivo-looks-');
await runBench(home, async (ctx) => {
  const root = join(home.home, 'proj');
  mkdirSync(root, { recursive: true });
  const lines = [];
  for (let i = 0; i < 80; i++)
    lines.push(i % 9 === 0 ? `// section ${i}: the "quoted" words` : `export function f${i}(a: number, b: string): string { return b.repeat(a + ${i}); }`);
  writeFileSync(join(root, 'main.ts'), lines.join('\n') + '\n');
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await b.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), join(root, 'main.ts'));
  await waitFor('the editor', () => b.execute(() => !!document.querySelector('.editor-host .cm-line')));
  await waitFor('a terminal', () => b.execute(() => !!document.querySelector('[data-testid="terminal-card"], .term-card')), 30000);
  // A line selected, the cursor inside it, so the selection and the active line show.
  await b.execute(() => document.querySelector('.editor-host .cm-content')?.focus());
  const paint = await b.execute(() => document.documentElement.getAttribute('data-paint'));
  for (const theme of ['glass', 'zenith']) {
    for (const look of ['flat', 'composited']) {
      await b.execute((t, l, p) => {
        const root = document.documentElement;
        root.setAttribute('data-theme', t);
        if (l === 'flat') root.setAttribute('data-paint', p ?? 'flat');
        else root.removeAttribute('data-paint');
      }, theme, look, paint);
      await new Promise((r) => setTimeout(r, 400));
      await app.screenshot(`looks-${theme}-${look}`);
    }
  }
  console.log(`screenshots in e2e/artifacts: looks-{glass,zenith}-{flat,composited}.png (the window paints ${paint ?? 'composited'})`);
});
