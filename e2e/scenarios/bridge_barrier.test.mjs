// The bridge under a hostile or careless page, in the real window: a message nested too deeply
// is answered with an error and the app answers on; page script cannot read the bridge's token
// nor reach the back end from another frame; every new document gets the bridge at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, waitFor } from '../lib/app.mjs';

// Sends message text as the page's side of the bridge does, so nothing checks or rebuilds it on
// the way (the page's own JSON.stringify gives up long before fifty thousand levels), and answers
// the answer's text.
async function rawCall(app, text) {
  return app.browser.executeAsync((t, done) => {
    const id = String(1e9 + Math.floor(Math.random() * 1e9));
    document.addEventListener('kivo:answer', (e) => {
      if (e.detail.startsWith(id + ' ')) done(e.detail.slice(id.length + 1));
    });
    const taken = !document.dispatchEvent(new CustomEvent('kivo:call', { detail: id + ' ' + t, cancelable: true }));
    if (!taken) done('not taken');
  }, text);
}

test('a message nested fifty thousand levels deep is refused and the app answers on', async () => {
  await withApp('bridge-deep', async (app, home) => {
    const deep = '['.repeat(50000) + ']'.repeat(50000);
    const answer = await rawCall(app, `{"k":"invoke","c":"list_dir","a":{"deep":${deep},"path":${JSON.stringify(home.home)}}}`);
    assert.deepEqual(JSON.parse(answer), { err: 'the message nests deeper than 128 levels' });
    assert.ok(Array.isArray(await app.invoke('list_dir', { path: home.home })));
    assert.deepEqual(app.stderrLines(/the page's process ended/), []);
  });
});

test('page script never sees the bridge\'s token, and no other frame reaches the back end', async () => {
  await withApp('bridge-barrier', async (app, home) => {
    // Everything JSON.stringify hands to a hook while the page calls a command.
    const seen = await app.browser.executeAsync((root, done) => {
      const seenByHook = [];
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        value() {
          seenByHook.push({ keys: Object.keys(this).join(','), texts: Object.values(this).filter((v) => typeof v === 'string') });
          return this;
        },
      });
      window.__KIVO__.invoke('list_dir', { path: root }).then((entries) => {
        delete Object.prototype.toJSON;
        done({ keys: seenByHook, listed: Array.isArray(entries), handler: typeof window.webkit?.messageHandlers?.kivo });
      }, (e) => { delete Object.prototype.toJSON; done({ err: String(e) }); });
    }, home.home);
    assert.ok(!('err' in seen), seen.err);
    assert.equal(seen.listed, true);
    assert.equal(seen.handler, 'undefined');
    // The hook saw the call objects (the page's own calls among them) and their arguments, and
    // nothing else: no token field, no token-like text.
    assert.deepEqual(seen.keys.filter((k) => k.texts.includes('list_dir')).map((k) => k.keys), ['k,c,a']);
    assert.deepEqual(seen.keys.filter((k) => k.keys.includes('c,a')).map((k) => k.keys).filter((k) => k !== 'k,c,a'), []);
    assert.deepEqual(seen.keys.flatMap((k) => k.texts).filter((t) => /^[0-9a-f]{32}$/.test(t)), []);

    // A sandboxed frame (origin "null") tries the handler, the page's side of the bridge and its
    // own document's call event, and reports by a message to the page. A page without the app
    // in it leaves the page's own handlers out of the way.
    await app.browser.url('kivo://localhost/_app/version.json');
    await waitFor('the bridge', () => app.browser.execute(() => typeof window.__KIVO__ === 'object'));
    await app.browser.execute(() => {
      window.addEventListener('message', (e) => { window.__frame = e.data; });
      const code = `
        const r = { origin: String(window.origin) };
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
        r.handler = !!h;
        r.bridge = typeof window.__KIVO__;
        try { r.parent = typeof parent.__KIVO__; } catch (e) { r.parent = 'blocked'; }
        try { r.parentDocument = typeof parent.document; } catch (e) { r.parentDocument = 'blocked'; }
        r.taken = !document.dispatchEvent(new CustomEvent('kivo:call', { detail: '1 {"k":"invoke","c":"list_dir","a":{"path":"/etc"}}', cancelable: true }));
        parent.postMessage(r, '*');`;
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.src = URL.createObjectURL(new Blob(['<script>' + code + '</scr' + 'ipt>'], { type: 'text/html' }));
      document.body.appendChild(f);
    });
    const frame = await waitFor('the frame\'s report', () => app.browser.execute(() => window.__frame));
    assert.deepEqual(frame, { origin: 'null', handler: false, bridge: 'undefined', parent: 'blocked', parentDocument: 'blocked', taken: false });
  });
});

test('every reloaded document has the bridge from its first call on', async () => {
  await withApp('bridge-reloads', async (app, home) => {
    const up = () => app.stderrLines(/\[kivo:frontend:info\] frontend up/).length;
    for (let round = 1; round <= 5; round++) {
      const before = up();
      await app.browser.refresh();
      // The page's own start-up calls (its log line, the session's restore) went through.
      await waitFor(`the start-up of document ${round}`, () => up() > before);
      const call = await app.call('list_dir', { path: home.home });
      assert.ok(Array.isArray(call.ok), `round ${round}: ${JSON.stringify(call)}`);
      assert.equal(await app.browser.execute(() => document.body.innerText.includes('could not safely restore')), false);
    }
    assert.deepEqual(app.stderrLines(/\[kivo:frontend:error\]|refused/), []);
  });
});
