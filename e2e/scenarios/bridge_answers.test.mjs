// Large answers in the real window: their values travel apart from the bridge's replies (through
// the page process's extension, or without it as a script's argument), and every call still gets
// exactly its own value, character for character, however many are in flight and after the page
// has loaded again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, pageExtensionLoaded, withAppWithoutExtension } from '../lib/page.mjs';

// Text with what JSON escapes and what takes several bytes: quotes, backslashes, tabs, CRLF,
// two- to four-byte characters and the two line separators JavaScript once refused in strings.
function text(bytes, seed) {
  const line = `${seed} "quoted" \\ back\tslash é € 😀 \u2028 \u2029 end\r\n`;
  return line.repeat(Math.ceil(bytes / Buffer.byteLength(line)));
}
const sha = (s) => createHash('sha256').update(s, 'utf8').digest('hex');

// Reads each path with read_file, all at once, and answers each value's length and SHA-256.
const readAll = (app, paths, root) => app.browser.executeAsync((paths, root, done) => {
  const digest = async (s) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(s)))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  Promise.all(paths.map((path) => window.__KIVO__.invoke('read_file', { path, root })))
    .then((values) => Promise.all(values.map(async (v) => ({ length: v.length, sha: await digest(v) }))))
    .then(done, (e) => done({ err: String(e) }));
}, paths, root);

async function checkAnswers(app, home) {
  await collectConsoleErrors(app);
  const root = join(home.home, 'answers');
  mkdirSync(root, { recursive: true });
  // From below the size at which values leave the reply to well past it.
  const files = [['tiny', 200], ['near', 13 << 10], ['past', 17 << 10], ['mid', 1 << 20], ['big', 3 << 20]].map(([name, bytes]) => {
    const path = join(root, `${name}.txt`);
    const contents = text(bytes, name);
    writeFileSync(path, contents);
    return { path, expected: { length: contents.length, sha: sha(contents) } };
  });
  // Every file twice, interleaved, so that values may come in any order.
  const order = [...files, ...files.slice().reverse()];
  assert.deepEqual(await readAll(app, order.map((f) => f.path), root), order.map((f) => f.expected));
  await assertNoErrors(app);

  await app.browser.refresh();
  await waitFor('the page loaded again', () => app.browser.execute(() => document.readyState === 'complete' && !!window.__KIVO__));
  await collectConsoleErrors(app);
  assert.deepEqual(await readAll(app, files.map((f) => f.path), root), files.map((f) => f.expected));
  await assertNoErrors(app);
  // A large value that is not one string: a listing of 2,000 entries.
  const many = join(root, 'many');
  mkdirSync(many);
  const names = Array.from({ length: 2000 }, (_, i) => `entry-${String(i).padStart(4, '0')}-é-${'x'.repeat(40)}.txt`);
  for (const n of names) writeFileSync(join(many, n), '');
  const listed = await app.call('list_dir', { path: many });
  assert.ok(listed.ok, JSON.stringify(listed.err));
  assert.deepEqual(listed.ok.map((e) => e.name).sort(), names);
  assert.deepEqual(app.stderrLines(/did not reach the page/), []);
}

test('large answers reach the page whole through its extension, each to its own call, before and after a reload', async () => {
  await withApp('bridge-answers', async (app, home) => {
    assert.ok(pageExtensionLoaded(app), 'the page process loaded the extension');
    await checkAnswers(app, home);
  });
});

test('without the extension (a binary alone in its folder) large answers arrive the same', async () => {
  await withAppWithoutExtension('bridge-answers-alone', (app, home) => checkAnswers(app, home));
});
