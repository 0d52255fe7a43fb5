// The ship panel in the real window: a real repository made from the runs fixture, opened as a
// project, its ready plan checked by itself, shipped from the panel to a tag and a receipt; a
// plan blocked by a missing dependency; a ship whose install command fails, shown as failed and
// finished after the fault is fixed; a release asked for while the automatic check still runs;
// and a shipped project whose folder was moved and added again. Each state is photographed in
// both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { git, makeChange, makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { bothThemes, openProject, openShipPage, text } from '../lib/ship_page.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';



// The fixture's install script, but one that fails while deps/install-broken exists.
const INSTALL = `#!/bin/bash
set -e
if [ -e deps/install-broken ]; then echo "✗ Install failed: $(cat deps/install-broken)"; exit 1; fi
mkdir -p "$KIVO_INSTALL_PREFIX/share/kivo"
printf '%s\\n' "$1" > "$KIVO_INSTALL_PREFIX/share/kivo/VERSION"
echo "▸ Bezpečná instalace ověřeného bundlu"
`;

/** The runs fixture on "trunk", tagged demo-v1.2.0, with changes queued in its inbox. */
function makeProject(base, name, { dependsOnMissing = false } = {}) {
  const root = join(base, name);
  const items = makeReleaseProject(root, {
    install: INSTALL,
    changes: [['FIX-1', 'fixed', 'Saving no longer drops the last line'], ['NEW-2', 'added', 'A <b>bold</b> new export button']],
  });
  if (dependsOnMissing) items[1].dependencies = [`DEP-9@${'a'.repeat(40)}`];
  writeInbox(root, items);
  return root;
}

test('a ready plan is checked by itself and shipped from the panel to its tag and receipt', async () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-e2e-')));
  try {
    const root = makeProject(base, 'demo');
    await withApp('ship-panel', async (app, home) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'demo');
      await waitFor('a ready plan', async () => (await text(app, 'ship-state')) === 'ready');
      assert.equal(await text(app, 'ship-version'), '1.2.1');
      assert.equal(await text(app, 'ship-summary'), '2 finished changes are lined up for this release.');
      // A note's text stays text.
      assert.equal(await app.browser.execute(() => document.querySelector('[data-testid="ship-changes"] b')), null);
      await waitFor('the automatic check to pass', async () =>
        (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
      assert.equal(readFileSync(join(root, 'deps', 'checks'), 'utf8'), 'check\n');
      await (await app.browser.$('[data-testid="ship-note"] summary')).click();
      // The opened note's ticket and its whole commit stand on one line.
      const commit = await waitFor('the opened note', () => app.browser.execute(() => {
        // The first line under the note's "Release changes".
        const line = document.querySelector('[data-testid="ship-note"] details[open] h4 + .line');
        if (!line) return null;
        const r = document.createRange();
        r.selectNodeContents(line);
        return { text: line.textContent, lines: new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size };
      }));
      assert.match(commit.text, /^[A-Z]+-\d+ · [0-9a-f]{40}$/);
      assert.equal(commit.lines, 1);
      await bothThemes(app, 'ready');

      const release = await app.browser.$('[data-testid="ship-release"]');
      assert.equal(await release.getText(), 'Release 1.2.1');
      await release.click();
      const shipping = await waitFor('shipping', () => app.browser.execute(() => {
        const run = window.__kivoTest.shipRun();
        return run?.kind === 'ship' ? run : null;
      }), 15000, 20);
      // The shipped run shows until the plan's reload answers; it is read back and shown again
      // to look at it.
      const shipped = await waitFor('shipped', async () => {
        const run = await app.invoke('release_run_status', { root, runId: shipping.runId });
        return run.status === 'shipped' ? run : null;
      }, 90000, 100);
      await waitFor('the reload after the ship', async () => (await text(app, 'ship-state')) !== 'shipping');
      // A late reload (the promotion's file events) may replace it again: shown and read at once.
      const seen = await waitFor('the shipped state', () => app.browser.executeAsync((run, done) => {
        window.__kivoTest.showShipRun(run);
        requestAnimationFrame(() => {
          const t = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null;
          done(t('ship-state') === 'shipped' ? { summary: t('ship-summary'), run: t('ship-run'), receipt: t('ship-receipt') } : null);
        });
      }, shipped), 15000, 200);
      assert.equal(seen.summary, '1.2.1 was released and installed.');
      assert.equal(seen.run, '1.2.1 was released and installed.');
      assert.match(seen.receipt, /Last release\s*1\.2\.1/);
      await bothThemes(app, 'shipped');

      // The tag, the promoted project and the installed version are real.
      const head = git(root, 'rev-parse', 'HEAD');
      assert.equal(git(root, 'rev-parse', 'demo-v1.2.1^{commit}'), head);
      assert.equal(git(root, 'log', '-1', '--format=%s'), 'release 1.2.1');
      assert.equal(readFileSync(join(home.home, '.local', 'share', 'kivo', 'VERSION'), 'utf8'), '1.2.1\n');
      // The plan's last release is what went out.
      const after = await app.invoke('release_ship_plan', { root });
      assert.equal(after.lastRelease?.version, '1.2.1');
      assert.match(await text(app, 'ship-receipt'), /Saving no longer drops the last line/);
      // Nothing waits for the next release now: the panel's top row, with no version and no
      // state to show, leaves no empty band above "Next version".
      await app.browser.execute(() => window.__kivoTest.showShipRun(null));
      await waitFor('nothing waiting', async () => (await text(app, 'ship-summary')) === 'Nothing is waiting for the next release yet.');
      const band = await app.browser.execute(() => {
        const body = document.querySelector('[data-testid="ship-panel"] .body').getBoundingClientRect();
        return Math.round(document.querySelector('[data-testid="ship-panel"] .eyebrow').getBoundingClientRect().top - body.top);
      });
      assert.ok(band <= 20, `${band} px above "Next version"`);
      await bothThemes(app, 'nothing-waiting');
      await assertNoErrors(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('a blocked plan shows its attention and the blocker\'s own message', async () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-e2e-')));
  try {
    const root = makeProject(base, 'waiting', { dependsOnMissing: true });
    await withApp('ship-blocked', async (app) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'waiting');
      await waitFor('a blocked plan', async () => (await text(app, 'ship-state')) === 'blocked');
      const attention = await text(app, 'ship-attention');
      const message = await text(app, 'ship-attention-message');
      assert.ok(attention.startsWith('One change is still waiting for work it needs.') ||
        attention.startsWith('This release needs a little attention'), attention);
      assert.ok(message && message.length > 0);
      assert.equal(await app.browser.execute(() => !!document.querySelector('[data-testid="ship-release"]')), false);
      assert.equal(await app.browser.execute(() => !!document.querySelector('[data-testid="ship-later"]')), false);
      await bothThemes(app, 'blocked');
      await assertNoErrors(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('a ship whose install fails shows the failure and is finished after the fix', async () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-e2e-')));
  try {
    const root = makeProject(base, 'fragile');
    writeFileSync(join(root, 'deps', 'install-broken'), 'disk full');
    await withApp('ship-failed', async (app, home) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'fragile');
      await waitFor('the automatic check to pass', async () =>
        (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the failed ship', async () => (await text(app, 'ship-run')) === 'The release stopped safely', 90000, 100);
      assert.equal(await text(app, 'ship-error'), 'The release is ready, but the update still needs to be installed.');
      assert.equal(await text(app, 'ship-failure'), 'Install failed: disk full');
      assert.equal(await text(app, 'ship-hint'),
        'The verified release is preserved. Kivo will continue only from the safe stopping point.');
      // The plan reloads after the promotion moved the project on; the finish stays on offer.
      await waitFor('the finish button', async () => (await text(app, 'ship-release')) === 'Finish releasing 1.2.1', 15000);
      await bothThemes(app, 'failed');

      unlinkSync(join(root, 'deps', 'install-broken'));
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the finished ship', async () =>
        /1\.2\.1/.test((await text(app, 'ship-receipt')) ?? '') && !(await text(app, 'ship-error')), 90000, 100);
      assert.equal(git(root, 'rev-parse', 'demo-v1.2.1^{commit}'), git(root, 'rev-parse', 'HEAD'));
      assert.equal(readFileSync(join(home.home, '.local', 'share', 'kivo', 'VERSION'), 'utf8'), '1.2.1\n');
      await assertNoErrors(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

/** Every toast the page shows from now on, kept even after it has gone. */
async function watchToasts(app) {
  await app.browser.execute(() => {
    // The toast's face is always there; a toast is a message written into it.
    window.__shipToasts = [];
    let last = '';
    new MutationObserver(() => {
      const message = document.querySelector('[data-testid="toast"]')?.textContent.trim() ?? '';
      if (message && message !== last) window.__shipToasts.push(message);
      last = message;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const toastsSeen = (app) => app.browser.execute(() => window.__shipToasts);

const releaseButton = (app) => app.browser.execute(() => {
  const b = document.querySelector('[data-testid="ship-release"]');
  return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;
});

test('a release asked for while the automatic check runs waits, disabled with its reason, and goes out once the check passed', async () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-e2e-')));
  try {
    const root = makeProject(base, 'patient');
    // The project's check runs until the test lets it go.
    writeFileSync(join(root, 'deps', 'check-mode'), 'wait');
    await withApp('ship-wait-check', async (app, home) => {
      await collectConsoleErrors(app);
      await watchToasts(app);
      await openProject(app, root);
      await openShipPage(app, 'patient');
      await waitFor('the automatic check running', async () =>
        (await text(app, 'ship-check')) === 'Checking that this release would build…', 30000, 50);
      assert.deepEqual(await releaseButton(app), { text: 'Release 1.2.1', disabled: true });
      assert.equal(await text(app, 'ship-hint'), 'The release can start once this check has finished.');
      await bothThemes(app, 'waiting-for-check');
      // A real click on the waiting button starts nothing and fails nothing.
      await (await app.browser.$('[data-testid="ship-release"]')).click().catch(() => {});
      await app.browser.execute(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.equal(await app.browser.execute(() => window.__kivoTest.shipRun()?.kind), 'check');
      assert.equal(await text(app, 'ship-notice'), null);

      writeFileSync(join(root, 'deps', 'go'), '');
      await waitFor('the check to pass', async () =>
        (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
      await waitFor('the button free', async () => (await releaseButton(app))?.disabled === false);
      assert.equal(await text(app, 'ship-hint'), 'Kivo checks everything first. Nothing changes unless it passes.');
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the release to go out', async () => {
        try {
          return git(root, 'rev-parse', 'demo-v1.2.1^{commit}') === git(root, 'rev-parse', 'HEAD');
        } catch {
          return false;
        }
      }, 90000, 200);
      await waitFor('installed', () => {
        try {
          return readFileSync(join(home.home, '.local', 'share', 'kivo', 'VERSION'), 'utf8') === '1.2.1\n';
        } catch {
          return false;
        }
      }, 30000, 100);
      assert.deepEqual(await toastsSeen(app), []);
      assert.equal(await text(app, 'ship-notice'), null);
      await assertNoErrors(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('a shipped project whose folder was moved and added again is ready, with its last release', async () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-e2e-')));
  try {
    const root = makeProject(base, 'wanderer');
    await withApp('ship-before-move', async (app) => {
      await openProject(app, root);
      const plan = await app.invoke('release_ship_plan', { root });
      assert.equal(plan.status, 'ready', JSON.stringify(plan.attention));
      await waitFor('no run going', async () => {
        const run = await app.browser.execute(() => window.__kivoTest.shipRun());
        return run && run.status !== 'checking';
      }, 60000, 100);
      const started = await app.invoke('release_start_ship', { root, snapshot: plan.snapshot, version: plan.proposedVersion });
      await waitFor('shipped', async () =>
        (await app.invoke('release_run_status', { root, runId: started.runId })).status === 'shipped', 90000, 100);
    });

    // The folder moves, and one more change waits for the next release.
    const moved = join(base, 'moved-wanderer');
    renameSync(root, moved);
    writeFileSync(join(moved, '.git', 'kivo', 'release-inbox-v1.json'), JSON.stringify({
      schemaVersion: 1, projectFingerprint: '0'.repeat(64),
      items: [makeChange(moved, ['NEXT-3', 'changed', 'The export remembers its folder'], 'demo-v1.2.1')],
    }, null, 2));

    await withApp('ship-after-move', async (app) => {
      await collectConsoleErrors(app);
      await openProject(app, moved);
      await openShipPage(app, 'moved-wanderer');
      await waitFor('a ready plan', async () => (await text(app, 'ship-state')) === 'ready', 30000);
      assert.equal(await text(app, 'ship-version'), '1.2.2');
      assert.match(await text(app, 'ship-receipt'), /Last release\s*1\.2\.1/);
      // The plan's latest run was read: the automatic check starts and passes.
      await waitFor('the automatic check to pass', async () =>
        (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
      // A change on disk that the watcher reports around the check reloads the plan, which shows
      // "updating" for a moment; the plan is then ready again.
      await waitFor('the plan ready after the check', async () => (await text(app, 'ship-state')) === 'ready', 30000);
      await bothThemes(app, 'moved');

      // A change that cannot be kept for later (another holder has the inbox's lock): the notice
      // says so in the page's words, with the code only as its detail, in Czech too.
      writeFileSync(join(moved, '.git', 'kivo', 'release-inbox-v1.lock'), '');
      await app.browser.execute(() => document.querySelector('[data-testid="ship-later"]').click());
      await waitFor('the notice', async () => (await text(app, 'ship-notice-detail')) === 'inbox-busy');
      assert.equal(await text(app, 'ship-notice'), "Kivo couldn't update this release.inbox-busy");
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-lang', 'cs'));
      await waitFor('the Czech notice', async () => (await text(app, 'ship-notice')) === 'Kivo nedokázal toto vydání upravit.inbox-busy');
      await bothThemes(app, 'notice-cs');
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-lang', 'en'));
      await waitFor('the skipped records in the log', () => /release_latest_run skipped 0 unreadable run record\(s\) and [1-9]\d* of another project folder/.test(app.stderr()), 10000);
      await assertNoErrors(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
