// Workspace services in the real window: the GTK clipboard round trip, and change events of a
// watched folder arriving over a page channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from '../lib/app.mjs';

test('clipboard_copy then clipboard_read gives the same text', async () => {
  await withApp('workspace-services-clipboard', async (app) => {
    const text = 'Kivo clipboard \u2713 \u2014 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148\nsecond line\twith a tab';
    assert.equal(await app.invoke('clipboard_copy', { text }), null);
    assert.equal(await app.invoke('clipboard_read'), text);
    // A second copy replaces the first.
    assert.equal(await app.invoke('clipboard_copy', { text: 'replaced' }), null);
    assert.equal(await app.invoke('clipboard_read'), 'replaced');
    assert.deepEqual(await app.call('clipboard_copy', { text: '' }), { err: 'invalid-text' });
    // A text the clipboard cannot hold whole is refused, and what was there stays.
    assert.deepEqual(await app.call('clipboard_copy', { text: 'kept\u0000lost' }), { err: 'invalid-text' });
    assert.equal(await app.invoke('clipboard_read'), 'replaced');
  });
});

test('a watched project reports a new file over its channel, and stops after unwatch', async () => {
  await withApp('workspace-services-watch', async (app, home) => {
    const root = join(home.home, 'project');
    mkdirSync(join(root, 'node_modules'), { recursive: true });
    const answer = await app.browser.executeAsync((r, done) => {
      window.__fsEvents = [];
      const channel = new window.__KIVO__.Channel((m) => window.__fsEvents.push(m));
      window.__KIVO__.invoke('watch_workspace', { root: r, onEvent: channel })
        .then((v) => done({ ok: v }), (e) => done({ err: e }));
    }, root);
    assert.deepEqual(answer, { ok: null });
    const events = () => app.browser.execute(() => window.__fsEvents);
    writeFileSync(join(root, 'node_modules', 'noise.js'), 'x');
    writeFileSync(join(root, 'new.txt'), 'x');
    await waitFor('the create event of new.txt', async () =>
      (await events()).some((e) => e.kind === 'create' && e.paths[0] === join(root, 'new.txt')));
    assert.ok((await events()).every((e) => !e.paths[0].includes('node_modules')));

    assert.equal(await app.invoke('unwatch_workspace', { root }), null);
    const seen = (await events()).length;
    writeFileSync(join(root, 'after.txt'), 'x');
    // A second watcher on the same folder shows when the first would have reported.
    await app.browser.executeAsync((r, done) => {
      window.__witness = [];
      const channel = new window.__KIVO__.Channel((m) => window.__witness.push(m));
      window.__KIVO__.invoke('watch_workspace', { root: r + '/', onEvent: channel }).then(() => done());
    }, root);
    writeFileSync(join(root, 'later.txt'), 'x');
    await waitFor('the witness event', () =>
      app.browser.execute(() => window.__witness.some((e) => e.paths[0].endsWith('/later.txt'))));
    assert.equal((await events()).length, seen);

    const missing = await app.browser.executeAsync((r, done) => {
      const channel = new window.__KIVO__.Channel(() => {});
      window.__KIVO__.invoke('watch_workspace', { root: r, onEvent: channel }).then(done, (e) => done({ err: e }));
    }, join(root, 'missing'));
    assert.deepEqual(missing, { err: 'No such file or directory (os error 2)' });
    // A channel reference the page never made is refused.
    const forged = await app.call('watch_workspace', { root, onEvent: { __kivoChannel: 999 } });
    assert.deepEqual(forged, {
      err: 'invalid arguments for command "watch_workspace": key "onEvent": channel 999 was not made by this page',
    });
  });
});
