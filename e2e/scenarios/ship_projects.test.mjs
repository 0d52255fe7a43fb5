// The ship chips and panels of several open projects in the real window: three projects with
// release contracts restored at start each carry the chip of their own plan on their card, and
// each chip opens that project's own panel; a fourth project opened while the app runs gets its
// chip too; of two open projects, the second is shipped from its panel while the first is left
// as it was, and a change an agent then queues in the second brings its chip while the first
// is active; and a project whose git folder is mounted read-only is blocked, the folder named,
// with nothing offered that would write, until the folder is writable again. The cards and
// panels are photographed in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { keepFailure as keepFailureOf, makeHome, startApp, waitFor, withApp } from '../lib/app.mjs';
import { git, makeChange, makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';

/**
 * The runs fixture on "trunk" at demo-v1.2.0 with two changes of the given impact queued, so each
 * project proposes a version of its own; `blocked` makes one change wait for a change that is
 * nowhere, which blocks the plan.
 */
function makeProject(base, name, { semver = 'patch', blocked = false, deferFirst = false } = {}) {
  const root = join(base, name);
  const items = makeReleaseProject(root, {
    changes: [['FIX-1', 'fixed', `${name}: saving keeps the last line`], ['NEW-2', 'added', `${name}: a new export button`]],
  });
  for (const item of items) item.semver = semver;
  if (blocked) items[1].dependencies = [`DEP-9@${'a'.repeat(40)}`];
  if (deferFirst) items[0].disposition = 'deferred';
  writeInbox(root, items);
  return root;
}

const hooks = (app) => waitFor('the page hooks', () => app.browser.execute(() => !!window.__kivoTest?.bench), 30000);
const text = (app, id) => app.browser.execute((t) => document.querySelector(`[data-testid="${t}"]`)?.textContent?.trim() ?? null, id);

/** Each card's ship chip by the card's root: its text and whether it is marked for attention, or null. */
const chips = (app) => app.browser.execute(() => Object.fromEntries(
  [...document.querySelectorAll('[data-testid="project-card"]')].map((card) => {
    const chip = card.querySelector('.ship-chip');
    return [card.dataset.root, chip ? { text: chip.textContent.trim(), attention: chip.classList.contains('attention') } : null];
  })));

async function openProject(app, root) {
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
}

/** A real click on the chip of the card of `root`; answers once the sidebar shows the ship page. */
async function clickChip(app, root) {
  const chip = await app.browser.$(`[data-testid="project-card"][data-root="${root}"] .ship-chip`);
  await chip.click();
  await waitFor('the ship page', async () => (await text(app, 'work-position')) === '3 / 3' &&
    app.browser.execute((r) => {
      const card = document.querySelector(`[data-testid="project-card"][data-root="${r}"]`);
      const panel = document.querySelector('[data-testid="ship-panel"]')?.getBoundingClientRect();
      const side = document.querySelector('[data-testid="sidebar"]').getBoundingClientRect();
      return card?.classList.contains('active') && !!panel && Math.abs(panel.left - side.left) < 4;
    }, root));
}

/** What the shown panel says: its version, state, attention, and whose inbox its contract names. */
const panel = (app) => app.browser.execute(() => {
  const t = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? null;
  return { version: t('ship-version'), state: t('ship-state'), attention: t('ship-attention'), contract: t('ship-contract') };
});

async function bothThemes(app, name) {
  await app.screenshot(`ship-projects-${name}-glass`);
  await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
  await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
  await app.screenshot(`ship-projects-${name}-zenith`);
  await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'glass'));
  await waitFor('glass', () => app.browser.execute(() => document.documentElement.dataset.theme === 'glass'));
}

// The app is stopped by its caller afterwards, so its driver is left to that.
const keepFailure = (app, name, body) => keepFailureOf(app, name, body, { endDriver: false });

test('three projects restored at start each carry their own chip, each chip opens its own panel, and a fourth opened later gets its chip', async () => {
  const home = makeHome();
  const alpha = makeProject(home.home, 'alpha');
  const beta = makeProject(home.home, 'beta', { semver: 'minor' });
  const gamma = makeProject(home.home, 'gamma', { semver: 'major', blocked: true });
  const delta = makeProject(home.home, 'delta', { semver: 'minor' });
  const want = {
    [alpha]: { text: '1.2.1 ready to ship', attention: false },
    [beta]: { text: '1.3.0 ready to ship', attention: false },
    [gamma]: { text: '2.0.0 needs attention', attention: true },
  };
  let app = null;
  try {
    // The first start opens the three and stores the session, alpha shown.
    app = await startApp(home);
    await keepFailure(app, 'ship-projects-first', async () => {
      await hooks(app);
      for (const root of [gamma, beta, alpha]) await openProject(app, root);
      await waitFor('the three chips', async () => Object.values(await chips(app)).every((c) => c !== null), 30000);
      assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true);
    });
    await app.stop();
    app = null;

    app = await startApp(home);
    await keepFailure(app, 'ship-projects-restored', async () => {
      await hooks(app);
      await collectConsoleErrors(app);
      // Restored at start, the shown one and the two behind it alike.
      await waitFor('every restored card\'s chip', async () => isDeepStrictEqual(await chips(app), want), 30000, 100)
        .catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await chips(app))}`));
      await bothThemes(app, 'restored-cards');

      // Each chip opens its own project's panel, whichever was active before.
      for (const [root, version, state] of [[beta, '1.3.0', 'ready'], [gamma, '2.0.0', 'blocked'], [alpha, '1.2.1', 'ready']]) {
        await clickChip(app, root);
        const seen = await waitFor(`the panel of ${root}`, async () => {
          const p = await panel(app);
          return p.version === version && p.state === state ? p : null;
        }, 15000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await panel(app))}`));
        assert.ok(seen.contract.includes(root), seen.contract);
        if (state === 'blocked') {
          assert.match(seen.attention, /^One change is still waiting for work it needs\./);
          await bothThemes(app, 'blocked-panel');
        }
        // The others keep their own chips meanwhile.
        assert.deepEqual(await chips(app), want);
      }

      // A fourth project opened while the app runs gets its chip beside the others.
      await openProject(app, delta);
      await waitFor('the fourth chip', async () => (await chips(app))[delta]?.text === '1.3.0 ready to ship', 30000);
      assert.deepEqual(await chips(app), { ...want, [delta]: { text: '1.3.0 ready to ship', attention: false } });
      await clickChip(app, delta);
      await waitFor('the fourth panel', async () => (await panel(app)).contract?.includes(delta));
      await bothThemes(app, 'four-cards');
      await assertNoErrors(app);
    });
  } finally {
    await app?.stop();
    home.cleanup();
  }
});

test('of two open projects the second is shipped from its panel, and the first is left as it was', async () => {
  await withApp('ship-projects-second', async (app, home) => {
    const first = makeProject(home.home, 'first');
    const second = makeProject(home.home, 'second');
    const firstHead = git(first, 'rev-parse', 'HEAD');
    await hooks(app);
    await collectConsoleErrors(app);
    await openProject(app, first);
    await openProject(app, second);
    await waitFor('both chips', async () => {
      const seen = await chips(app);
      return seen[first]?.text === '1.2.1 ready to ship' && seen[second]?.text === '1.2.1 ready to ship';
    }, 30000);
    // The first is the active one when the second's chip is clicked.
    await (await app.browser.$(`[data-testid="project-card"][data-root="${first}"] .p-name`)).click();
    await waitFor('the first active', () => app.browser.execute((r) =>
      document.querySelector(`[data-testid="project-card"][data-root="${r}"]`).classList.contains('active'), first));
    await clickChip(app, second);
    assert.ok((await panel(app)).contract.includes(second));
    await waitFor('the second\'s check to pass', async () =>
      (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
    await (await app.browser.$('[data-testid="ship-release"]')).click();
    await waitFor('the second released', () => git(second, 'tag', '--list', 'demo-v1.2.1') === 'demo-v1.2.1', 90000, 200);
    assert.equal(git(second, 'rev-parse', 'demo-v1.2.1^{commit}'), git(second, 'rev-parse', 'HEAD'));
    await waitFor('installed', () => existsSync(join(home.home, '.local', 'share', 'kivo', 'VERSION')) &&
      readFileSync(join(home.home, '.local', 'share', 'kivo', 'VERSION'), 'utf8') === '1.2.1\n', 30000, 100);
    await waitFor('the shipped receipt', async () => /1\.2\.1/.test((await text(app, 'ship-receipt')) ?? ''), 30000, 100);

    // The first: no tag, no new commit, no ship run of its own, and its chip as before.
    assert.equal(git(first, 'tag', '--list', 'demo-v1.2.1'), '');
    assert.equal(git(first, 'rev-parse', 'HEAD'), firstHead);
    const runs = join(first, '.git', 'kivo', 'release-runs-v1');
    assert.deepEqual(existsSync(runs) ? readdirSync(runs).filter((f) => f.startsWith('ship-')) : [], []);
    await waitFor('the chips after the ship', async () => {
      const seen = await chips(app);
      return seen[first]?.text === '1.2.1 ready to ship' && seen[second] === null;
    }, 15000);
    await bothThemes(app, 'second-shipped');

    // With the first active again, an agent queues a change in the second: its card gets its
    // chip without being clicked, and the first's stays as it was.
    await (await app.browser.$(`[data-testid="project-card"][data-root="${first}"] .p-name`)).click();
    await waitFor('the first active again', () => app.browser.execute((r) =>
      document.querySelector(`[data-testid="project-card"][data-root="${r}"]`).classList.contains('active'), first));
    const inboxFile = join(second, '.git', 'kivo', 'release-inbox-v1.json');
    const inbox = JSON.parse(readFileSync(inboxFile, 'utf8'));
    inbox.items.push(makeChange(second, ['FIX-3', 'fixed', 'second: a later fix'], 'demo-v1.2.1'));
    writeFileSync(inboxFile, JSON.stringify(inbox, null, 2));
    await waitFor('the second\'s chip for the queued change', async () => {
      const seen = await chips(app);
      return seen[first]?.text === '1.2.1 ready to ship' && seen[second]?.text === '1.2.2 ready to ship';
    }, 15000, 100);
    assert.ok(await app.browser.execute((r) =>
      document.querySelector(`[data-testid="project-card"][data-root="${r}"]`).classList.contains('active'), first));
    await assertNoErrors(app);
  });
});

/** Mounts `folder` read-only over itself; false where this machine allows no mount. */
function mountReadOnly(folder) {
  try {
    execFileSync('mount', ['--bind', folder, folder], { stdio: 'ignore' });
  } catch {
    return false;
  }
  try {
    execFileSync('mount', ['-o', 'remount,ro,bind', folder], { stdio: 'ignore' });
    return true;
  } catch {
    execFileSync('umount', [folder], { stdio: 'ignore' });
    return false;
  }
}

test('a project whose git folder is read-only plans blocked, names the folder, and offers nothing that writes', async (t) => {
  const home = makeHome();
  const root = makeProject(home.home, 'mounted', { deferFirst: true });
  const gitDir = join(root, '.git');
  // Even the superuser cannot write to a read-only mount.
  if (!mountReadOnly(gitDir)) {
    home.cleanup();
    return t.skip('this machine allows no bind mount (the plan\'s own test covers another account\'s repository)');
  }
  try {
    await withApp('ship-projects-read-only', async (app) => {
      await hooks(app);
      await collectConsoleErrors(app);
      await openProject(app, root);
      await waitFor('the chip', async () => (await chips(app))[root]?.text === '1.2.1 needs attention', 30000);
      assert.deepEqual((await chips(app))[root], { text: '1.2.1 needs attention', attention: true });
      await clickChip(app, root);
      await waitFor('the blocked plan', async () => (await text(app, 'ship-state')) === 'blocked', 15000);
      assert.equal(await text(app, 'ship-attention-message'), gitDir);
      assert.match(await text(app, 'ship-attention'), /^Kivo cannot write to the folder below \(it belongs to another user or is read-only\)/);
      // Nothing that writes: no release, no finish, no "Ship later", no "Include", no check started.
      const offered = () => app.browser.execute(() =>
        ['ship-release', 'ship-later', 'ship-include', 'ship-check', 'ship-foot'].filter((id) => document.querySelector(`[data-testid="${id}"]`)));
      assert.deepEqual(await offered(), []);
      await (await app.browser.$('[data-testid="ship-deferred"] summary')).click();
      await waitFor('the kept change', () => app.browser.execute(() => document.querySelector('[data-testid="ship-deferred"]').open));
      assert.deepEqual(await offered(), []);
      await bothThemes(app, 'read-only');
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-lang', 'cs'));
      await waitFor('the Czech text', async () => /^Kivo nemůže zapisovat do složky níže/.test((await text(app, 'ship-attention')) ?? ''));
      await app.screenshot('ship-projects-read-only-cs');
      await app.browser.execute(() => window.__KIVO__._e('kivo://set-lang', 'en'));
      // No check was started for it, and nothing failed on a write.
      assert.equal(await app.browser.execute(() => window.__kivoTest.shipRun()), null);
      assert.deepEqual(app.stderrLines(/Read-only file system|Permission denied/), []);
      // Made writable again with nothing else changed, the folder is looked at again by the
      // next poll: the plan is ready and its check runs.
      execFileSync('mount', ['-o', 'remount,rw,bind', gitDir], { stdio: 'ignore' });
      await waitFor('the plan ready again', async () => (await text(app, 'ship-state')) === 'ready', 15000, 100);
      assert.deepEqual((await chips(app))[root], { text: '1.2.1 ready to ship', attention: false });
      await waitFor('its check to pass', async () =>
        (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
      await assertNoErrors(app);
    });
  } finally {
    execFileSync('umount', [gitDir], { stdio: 'ignore' });
    home.cleanup();
  }
});
