// The application skeleton in the real window: serving, policy, error forwarding, storage, size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, makeHome, startApp, waitFor } from '../lib/app.mjs';

test('the page starts, logs "frontend up" once, and finds the bridge', async () => {
  await withApp('frontend-up', async (app) => {
    const up = /\[kivo:frontend:info\] frontend up/;
    const painted = /\[kivo:frontend:info\] frontend painted/;
    // The page's log lines once no new one has come for a while (the started page is on screen).
    const settled = async (paintedAtLeast = 1) => {
      let seen = -1;
      let since = Date.now();
      await waitFor('the page log settled', () => {
        const n = app.stderrLines(/\[kivo:frontend:/).length;
        if (n !== seen) [seen, since] = [n, Date.now()];
        return app.stderrLines(painted).length >= paintedAtLeast && Date.now() - since > 1500;
      }, 30000, 100);
      return app.stderrLines(up).length;
    };
    // The app loads its page itself and the harness loads it again, so the first document may
    // have logged too: counted over a reload of our own, each document says it once.
    const before = await settled();
    assert.ok(before === 1 || before === 2, `${before} lines`);
    const paintedBefore = app.stderrLines(painted).length;
    await app.browser.refresh();
    assert.equal(await settled(paintedBefore + 1), before + 1);
    assert.equal(await app.browser.getTitle(), 'Kivo');
    // Without a compositor under Xvfb: exactly one line about the translucent background.
    assert.equal(app.stderrLines(/^\[kivo\] vibrancy se nepodařilo aplikovat: /).length, 1);
    // The state objects are there and empty from the first command on.
    assert.equal(await app.invoke('pty_busy', { id: 1 }).catch((e) => String(e)).then(() => 'answered'), 'answered');
  });
});

test('"/" and unknown paths answer the start page; version.json has a version', async () => {
  await withApp('serving', async (app) => {
    const startHtml = await app.browser.execute(() => fetch('/').then((r) => r.text()));
    for (const path of ['/', '/no/such/path', '/index.html']) {
      const r = await app.browser.execute(async (p) => {
        const res = await fetch(p);
        return { status: res.status, type: res.headers.get('content-type'), body: await res.text() };
      }, path);
      assert.equal(r.status, 200, path);
      assert.match(r.type, /^text\/html/, path);
      assert.equal(r.body, startHtml, path);
    }
    const v = await app.browser.execute(() => fetch('/_app/version.json').then(async (r) => ({ type: r.headers.get('content-type'), json: await r.json() })));
    assert.match(v.type, /^application\/json/);
    assert.equal(typeof v.json.version, 'string');
    // An unknown route in the address loads the app as well.
    await app.browser.url('kivo://localhost/some/route');
    await waitFor('the bridge on a deep route', () => app.browser.execute(() => typeof window.__KIVO__ === 'object'));
  });
});

test('each file of the page is served once in a document, and the page node is preloaded', async () => {
  // The scheme says what it serves at debug level.
  await withApp('served-once', async (app) => {
    const served = () => app.stderrLines(/kivo: served \//).map((l) => l.slice(l.indexOf('served ') + 7));
    await app.waitForStderr(/frontend painted/, 30000);
    // The lazy parts load in pauses after the paint: wait until nothing more has come for a while.
    let seen = -1;
    let since = Date.now();
    await waitFor('no more files asked for', () => {
      const n = served().length;
      if (n !== seen) [seen, since] = [n, Date.now()];
      return Date.now() - since > 1500;
    }, 30000, 100);
    // Per document (the harness loads the page again after the app's own load); the second one
    // may take what the first one had from the web view's cache.
    const all = served();
    for (const files of all.join('\n').split('/index.html').map((d) => d.split('\n').filter(Boolean))) {
      const twice = files.filter((p, i) => files.indexOf(p) !== i);
      assert.deepEqual(twice, [], `served more than once:\n${twice.join('\n')}`);
    }
    // The start page names the route's page node, so it is asked for with the framework's own.
    const preloads = await app.browser.execute(() =>
      [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => new URL(l.href).pathname));
    const page = all.find((p) => /^\/_app\/immutable\/nodes\/2\./.test(p));
    assert.ok(page && preloads.includes(page), `${page} among\n${preloads.join('\n')}`);
  }, { env: { G_MESSAGES_DEBUG: 'all' } });
});

test('the policy refuses injected inline scripts and eval; other origins are not loaded', async () => {
  await withApp('policy', async (app) => {
    const r = await app.browser.execute(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 1;';
      document.body.appendChild(s);
      let evalResult;
      try { evalResult = eval('1 + 1'); } catch (e) { evalResult = e.name; }
      let fnResult;
      try { fnResult = new Function('return 2')(); } catch (e) { fnResult = e.name; }
      return { injected: window.__injected === 1, evalResult, fnResult };
    });
    assert.equal(r.injected, false);
    assert.equal(r.evalResult, 'EvalError');
    assert.equal(r.fnResult, 'EvalError');
    // Navigation elsewhere is refused: the page stays on our origin.
    await app.browser.execute(() => { window.location.href = 'https://example.com/'; });
    await new Promise((res) => setTimeout(res, 300));
    assert.match(await app.browser.getUrl(), /^kivo:\/\/localhost\//);
  });
});

test('an error thrown in a timer is logged once with message, file and line', async () => {
  await withApp('timer-error', async (app) => {
    await app.waitForStderr(/frontend up/);
    await app.browser.execute(() => {
      setTimeout(() => { throw new Error('kivo-timer-boom'); }, 0);
    });
    await app.waitForStderr(/\[kivo:frontend:error\] .*kivo-timer-boom/);
    const lines = app.stderrLines(/kivo-timer-boom/);
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^\[kivo:frontend:error\] (Uncaught )?(Error: )?kivo-timer-boom @ .+:\d+$/);
    await app.browser.execute(() => { Promise.reject({ code: 'kivo-rejected' }); });
    await app.waitForStderr(/\[kivo:frontend:error\] unhandled rejection: .*kivo-rejected/);
  });
});

test('localStorage set before a restart is there after it', async () => {
  const home = makeHome();
  try {
    let app = await startApp(home);
    await app.browser.execute(() => localStorage.setItem('kivo:e2eProbe', 'kept'));
    await app.stop();
    app = await startApp(home);
    try {
      const v = await app.browser.execute(() => localStorage.getItem('kivo:e2eProbe'));
      assert.equal(v, 'kept');
    } finally {
      await app.stop();
    }
  } finally {
    home.cleanup();
  }
});

test('the window cannot be made smaller than 800 × 520', async () => {
  await withApp('min-size', async (app) => {
    const start = await app.browser.getWindowSize();
    assert.ok(start.width >= 1360 && start.height >= 860, JSON.stringify(start));
    await app.browser.setWindowSize(400, 300);
    const small = await waitFor('the resize to settle', async () => {
      const s = await app.browser.getWindowSize();
      return s.width < start.width ? s : null;
    });
    assert.deepEqual({ width: small.width, height: small.height }, { width: 800, height: 520 });
  });
});
