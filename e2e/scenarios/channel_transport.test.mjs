// A terminal's output over a text channel in the real window, through the page process's
// extension and without it: every character arrives once and in order, whatever takes several
// bytes, a NUL (which travels apart from the texts) and a stray byte (shown as U+FFFD) included,
// and so does a second flood after the page has loaded again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, pageExtensionLoaded, withAppWithoutExtension } from '../lib/page.mjs';

// About 6 MiB of numbered lines; every 997th has a NUL and a byte that is never UTF-8.
function output() {
  const parts = [];
  for (let i = 0; i < 80000; i++) {
    parts.push(Buffer.from(`${i} café € 😀 ${'='.repeat(i % 50)}\n`));
    if (i % 997 === 0) parts.push(Buffer.from([0x00, 0x41, 0xff, 0x0a]));
  }
  return Buffer.concat(parts);
}

const sha = (s) => createHash('sha256').update(s, 'utf8').digest('hex');

async function floodOnce(app, file, n) {
  const id = await app.browser.executeAsync((done) => {
    const t = (window.__flow = { pieces: [], tail: '' });
    const ch = new window.__KIVO__.Channel((piece) => {
      t.pieces.push(piece);
      t.tail = (t.tail + piece).slice(-64);
    }, { text: true });
    window.__KIVO__.invoke('pty_spawn', { cols: 80, rows: 24, onData: ch }).then(done, (e) => done(String(e)));
  });
  assert.equal(typeof id, 'number', String(id));
  await app.invoke('pty_write', { id, data: 'stty -echo -onlcr; echo FLOW-""READY\r' });
  await waitFor('the shell', () => app.browser.execute(() => window.__flow.tail.includes('FLOW-READY')));
  await app.invoke('pty_write', { id, data: `printf '\\x3c\\x3cBEGIN-${n}'; cat '${file}'; printf '\\x3c\\x3cEND'\r` });
  await waitFor('the end of the output', () => app.browser.execute(() => window.__flow.tail.includes('<<END')), 60000);
  const got = await app.browser.executeAsync((n, done) => {
    const all = window.__flow.pieces.join('');
    const begin = all.indexOf(`<<BEGIN-${n}`);
    const body = all.slice(begin + `<<BEGIN-${n}`.length, all.lastIndexOf('<<END'));
    crypto.subtle.digest('SHA-256', new TextEncoder().encode(body)).then((d) => done({
      begin, length: body.length, sha: [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join(''),
    }));
  }, n);
  await app.invoke('pty_kill', { id });
  return got;
}

async function checkFloods(app, home) {
  const bytes = output();
  const file = join(home.home, 'mixed.txt');
  writeFileSync(file, bytes);
  const text = bytes.toString('utf8');  // a stray byte becomes one U+FFFD, as the back end decodes it
  const want = { length: text.length, sha: sha(text) };
  await collectConsoleErrors(app);
  const first = await floodOnce(app, file, 1);
  assert.ok(first.begin >= 0, 'the first mark arrived');
  assert.deepEqual({ length: first.length, sha: first.sha }, want);
  await app.browser.refresh();
  await waitFor('the page loaded again', () => app.browser.execute(() => document.readyState === 'complete' && !!window.__KIVO__));
  await collectConsoleErrors(app);
  const second = await floodOnce(app, file, 2);
  assert.deepEqual({ length: second.length, sha: second.sha }, want);
  await assertNoErrors(app);
  assert.deepEqual(app.stderrLines(/channel delivery failed/), []);
}

test('a text channel carries a flood whole and in order through the page process extension', async () => {
  await withApp('channel-transport', async (app, home) => {
    assert.ok(pageExtensionLoaded(app), 'the page process loaded the extension');
    await checkFloods(app, home);
  }, { env: { SHELL: '/bin/bash' } });
});

test('without the extension (a binary alone in its folder) the flood arrives the same', async () => {
  await withAppWithoutExtension('channel-transport-alone', (app, home) => checkFloods(app, home), { env: { SHELL: '/bin/bash' } });
});
