// Many release plans of one project at once, as a page with several cards, or one reloading
// while its plans run, asks for them: every plan is the one asked for alone, the file commands
// among them answer, and the application survives round after round.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { withApp } from '../lib/app.mjs';
import { makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';

// Sends `plans` release_ship_plan calls for `root` in one go from the page, and with `others`
// the file and git commands a page sends around them; answers each call's { ok } or { err }.
function burst(app, root, plans, others) {
  return app.browser.executeAsync((root, plans, others, done) => {
    const call = (c, a) => window.__KIVO__.invoke(c, a).then((ok) => ({ c, ok }), (err) => ({ c, err: String(err) }));
    const calls = [];
    for (let i = 0; i < plans; i++) {
      calls.push(call('release_ship_plan', { root }));
      if (others) {
        calls.push(call('read_file', { root, path: `${root}/package.json` }));
        calls.push(call('list_dir', { path: root }));
        calls.push(call('git_branch', { root }));
        calls.push(call('release_ship_snapshot', { root }));
      }
    }
    Promise.all(calls).then(done);
  }, root, plans, others);
}

test('eight plans of one project at once, round after round, alone and among file commands', async () => {
  await withApp('release-plans-at-once', async (app, home) => {
    const root = join(home.home, 'project');
    const changes = ['FIX-1', 'FIX-2', 'FIX-3', 'FIX-4', 'FIX-5', 'FIX-6'].map((t) => [t, 'fixed', `${t} fixed`]);
    writeInbox(root, makeReleaseProject(root, { changes }));
    await collectConsoleErrors(app);
    const alone = await app.invoke('release_ship_plan', { root });
    assert.equal(alone.status, 'ready', JSON.stringify(alone.attention));
    assert.equal(alone.items.length, 6);

    for (let round = 0; round < 6; round++) {
      const others = round % 2 === 1;
      const answers = await burst(app, root, 8, others);
      assert.equal(answers.length, others ? 40 : 8);
      for (const a of answers) {
        assert.ok(!('err' in a), `round ${round}: ${a.c}: ${a.err}`);
        if (a.c === 'release_ship_plan') assert.deepEqual(a.ok, alone, `round ${round}`);
        if (a.c === 'release_ship_snapshot') assert.equal(a.ok.snapshot, alone.snapshot);
        if (a.c === 'list_dir') assert.ok(a.ok.some((e) => e.name === 'package.json'));
      }
    }

    // A reload while eight plans run: their answers go to a page that is gone, and the new page
    // plans the same.
    await app.browser.execute((root) => {
      for (let i = 0; i < 8; i++) window.__KIVO__.invoke('release_ship_plan', { root }).catch(() => {});
    }, root);
    await app.browser.refresh();
    for (const a of await burst(app, root, 8, true)) {
      assert.ok(!('err' in a), `after the reload: ${a.c}: ${a.err}`);
      if (a.c === 'release_ship_plan') assert.deepEqual(a.ok, alone);
    }
    await collectConsoleErrors(app);
    assert.deepEqual(await app.invoke('release_ship_plan', { root }), alone);
    await assertNoErrors(app);
    assert.deepEqual(app.stderrLines(/panic|AddressSanitizer|double free|corrupt/i), []);
  });
});
