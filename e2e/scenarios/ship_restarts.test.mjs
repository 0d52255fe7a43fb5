// A release that stops is not lost from view: the ship panel in the real window across the app
// killed while the install command runs, a failed install and a normal quit, a push the remote
// refused followed by a pull in Kivo's terminal, and a check killed with the app. Each project is
// the runs fixture with a bare remote on this machine that its install command pushes to; after
// each restart the panel offers the one step that can succeed, and the disk says what it says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
// The wrapper names the app's pid, to kill it and to close its window: imported before app.mjs.
import { EXITED, kivoPid, pressCloseButton } from '../lib/quit.mjs';

const { makeHome, startApp, waitFor, keepFailure } = await import('../lib/app.mjs');
const { addBareRemote, git, makeReleaseProject, pushFromElsewhere, writeInbox } = await import('../lib/release_fixture.mjs');
const { assertNoErrors, collectConsoleErrors } = await import('../lib/page.mjs');
const { openProject, setLanguage, text } = await import('../lib/ship_page.mjs');

// The install step: pushes the release to the remote, then writes the installed version. It
// waits while deps/install-hold exists and fails while deps/install-broken does.
const INSTALL = `#!/bin/bash
set -e
version="$1"
echo $$ > deps/install.pid
while [ -e deps/install-hold ]; do sleep 0.05; done
if [ -e deps/install-broken ]; then echo "✗ Install failed: $(cat deps/install-broken)"; exit 1; fi
if ! git push -q origin HEAD:refs/heads/trunk "refs/tags/demo-v$version"; then echo "✗ The remote refused the push"; exit 1; fi
mkdir -p "$KIVO_INSTALL_PREFIX/share/kivo"
printf '%s\\n' "$version" > "$KIVO_INSTALL_PREFIX/share/kivo/VERSION"
echo "▸ Bezpečná instalace ověřeného bundlu"
`;

/** A home whose git knows its user and merges on a pull, as a developer's does. */
function makeDeveloperHome() {
  const home = makeHome();
  writeFileSync(join(home.home, '.gitconfig'), '[user]\n\tname = Dev\n\temail = dev@example.invalid\n[pull]\n\trebase = false\n');
  return home;
}

/** The runs fixture with one change queued and its remote; `deps` holds the switches. */
function makeProject(home, name) {
  const root = join(home.home, name);
  writeInbox(root, makeReleaseProject(root, { install: INSTALL, changes: [['FIX-1', 'fixed', 'Saving no longer drops the last line']] }));
  return { root, remote: addBareRemote(root, home.home, `${name}.remote`), deps: join(root, 'deps'), runs: join(root, '.git', 'kivo', 'release-runs-v1') };
}

const installed = (home) => {
  const file = join(home.home, '.local', 'share', 'kivo', 'VERSION');
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
};
const worktrees = (project) => (existsSync(project.runs) ? readdirSync(project.runs).filter((f) => f.endsWith('.worktree')) : []);
const onRemote = (project, ref) => {
  try {
    return git(project.remote, 'rev-parse', '--verify', '--quiet', `${ref}^{commit}`);
  } catch {
    return null;
  }
};

/** Gone, or a zombie nobody reaps: the process no longer runs. */
function ended(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return true;
  }
}

/** The ship page through the sidebar's work menu, with real clicks: a plan with nothing to release has no chip. */
async function openShipPage(app) {
  await waitFor('the ship page in the work menu', async () => {
    await (await app.browser.$('[data-testid="work-current"]')).click();
    const item = await app.browser.$('[data-testid="menu-item-work-ship"]');
    if (!(await item.isExisting())) {
      await app.browser.keys('Escape');
      return false;
    }
    await item.click();
    return true;
  }, 30000, 250);
  await waitFor('the ship page', async () => (await text(app, 'work-position')) === '3 / 3');
}

const STALE = ['Release inputs changed. Kivo is verifying the new plan.', 'Podklady se změnily. Kivo ověřuje nový plán.'];

/**
 * The panel photographed in both themes and both languages, each shot once the plan is read and
 * `shown` holds (it is put in place by `show`), and taken again should a reload of the plan have
 * changed the panel meanwhile.
 */
async function looks(app, name, { show = async () => {}, shown = async () => true } = {}) {
  const settled = async () => !STALE.includes(await text(app, 'ship-summary')) && (await shown());
  for (const lang of ['en', 'cs']) {
    await setLanguage(app, lang);
    for (const theme of ['glass', 'zenith']) {
      await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
      await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
      await waitFor(`the panel to photograph in ${theme}, ${lang}`, async () => {
        await show();
        if (!(await settled())) return false;
        await app.screenshot(`ship-restarts-${name}-${theme}-${lang}`);
        return settled();
      }, 30000, 250);
    }
  }
  await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'glass'));
  await setLanguage(app, 'en');
}

async function checkPassed(app) {
  await waitFor('the automatic check to pass', async () =>
    (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);
}

/** Killed outright, as by the system: nothing of the app runs on. */
async function killApp(app) {
  process.kill(kivoPid(app), 'SIGKILL');
  await app.waitForStderr(EXITED, 20000);
}

/** The release as the panel finishes it: tagged, pushed, installed, and the panel's last release. */
async function finishRelease(app, project, home) {
  assert.equal(await text(app, 'ship-release'), 'Finish releasing 1.2.1');
  await (await app.browser.$('[data-testid="ship-release"]')).click();
  await waitFor('the finished release', async () =>
    /Last release\s*1\.2\.1/.test((await text(app, 'ship-receipt')) ?? '') && !(await text(app, 'ship-error')), 90000, 100);
  const head = git(project.root, 'rev-parse', 'HEAD');
  assert.equal(git(project.root, 'rev-parse', 'demo-v1.2.1^{commit}'), head);
  assert.equal(onRemote(project, 'trunk'), head);
  assert.equal(onRemote(project, 'demo-v1.2.1'), head);
  assert.equal(installed(home), '1.2.1\n');
  await waitFor('no staging worktree left', () => worktrees(project).length === 0, 15000);
  assert.equal(await text(app, 'ship-release'), null);
}

test('the app killed while the install command runs: at the next start "Finish releasing" is offered and finishes the release', async () => {
  const home = makeDeveloperHome();
  const project = makeProject(home, 'held');
  writeFileSync(join(project.deps, 'install-hold'), '');
  let app = await startApp(home);
  try {
    let install = 0;
    await keepFailure(app, 'ship-restarts-killed', async () => {
      await openProject(app, project.root);
      await openShipPage(app);
      await checkPassed(app);
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the install command', async () => existsSync(join(project.deps, 'install.pid')) &&
        (await app.browser.execute(() => window.__kivoTest.shipRun()?.stage)) === 'installing', 90000, 100);
      install = Number(readFileSync(join(project.deps, 'install.pid'), 'utf8'));
      await killApp(app);
    });
    await app.driver.stop();
    // The install command ended with the app; the version is tagged, not pushed, not installed.
    await waitFor('the install command to end with the app', () => ended(install), 10000);
    const commit = git(project.root, 'rev-parse', 'HEAD');
    assert.equal(git(project.root, 'rev-parse', 'demo-v1.2.1^{commit}'), commit);
    assert.notEqual(onRemote(project, 'trunk'), commit);
    assert.equal(installed(home), null);
    assert.equal(worktrees(project).length, 1);
    unlinkSync(join(project.deps, 'install-hold'));

    app = await startApp(home);
    await keepFailure(app, 'ship-restarts-killed-again', async () => {
      await collectConsoleErrors(app);
      await openProject(app, project.root);
      await openShipPage(app);
      await waitFor('the finish offered', async () => (await text(app, 'ship-release')) === 'Finish releasing 1.2.1', 30000);
      assert.equal(await text(app, 'ship-error'), 'The previous release needs attention.');
      assert.equal(await text(app, 'ship-hint'), 'The verified release is preserved. Kivo will continue only from the safe stopping point.');
      await looks(app, 'killed-during-install');
      await finishRelease(app, project, home);
      await assertNoErrors(app);
    });
  } finally {
    await app.stop();
    home.cleanup();
  }
});

test('a failed install, a quit and a start: the release is still offered to finish, and finishes once the fault is gone', async (t) => {
  if (!existsSync('/usr/bin/xdotool')) return t.skip('no xdotool to find the window whose close button is pressed');
  const home = makeDeveloperHome();
  const project = makeProject(home, 'fragile');
  writeFileSync(join(project.deps, 'install-broken'), 'disk full');
  let app = await startApp(home);
  try {
    await keepFailure(app, 'ship-restarts-quit', async () => {
      await openProject(app, project.root);
      await openShipPage(app);
      await checkPassed(app);
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the finish offered', async () => (await text(app, 'ship-release')) === 'Finish releasing 1.2.1', 90000, 100);
      assert.equal(await text(app, 'ship-failure'), 'Install failed: disk full');
      await waitFor('the terminals idle', () => app.browser.execute(() => window.__kivoTest.sessions().every((s) => s.status === 'idle')));
      pressCloseButton(kivoPid(app));
      await app.waitForStderr(EXITED, 20000);
      assert.deepEqual(app.stderrLines(EXITED), ['[e2e] kivo exited with status 0']);
    });
    await app.driver.stop();

    app = await startApp(home);
    await keepFailure(app, 'ship-restarts-quit-again', async () => {
      await collectConsoleErrors(app);
      await openProject(app, project.root);
      await openShipPage(app);
      await waitFor('the finish offered again', async () => (await text(app, 'ship-release')) === 'Finish releasing 1.2.1', 30000);
      assert.equal(await text(app, 'ship-error'), 'The release is ready, but the update still needs to be installed.');
      assert.equal(await text(app, 'ship-failure'), 'Install failed: disk full');
      await looks(app, 'failed-install-after-quit');
      unlinkSync(join(project.deps, 'install-broken'));
      await finishRelease(app, project, home);
      await assertNoErrors(app);
    });
  } finally {
    await app.stop();
    home.cleanup();
  }
});

test('a push the remote refused and a pull in the terminal: the panel still shows what went out and what did not', async () => {
  const home = makeDeveloperHome();
  const project = makeProject(home, 'behind');
  const theirs = pushFromElsewhere(project.remote, 'NOTES.md', 'from a colleague\n');
  const app = await startApp(home);
  try {
    await keepFailure(app, 'ship-restarts-refused', async () => {
      await collectConsoleErrors(app);
      await openProject(app, project.root);
      await openShipPage(app);
      await checkPassed(app);
      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the refused push', async () => (await text(app, 'ship-failure')) === 'The remote refused the push', 90000, 100);
      const release = git(project.root, 'rev-parse', 'HEAD');
      assert.equal(git(project.root, 'rev-parse', 'demo-v1.2.1^{commit}'), release);
      assert.equal(onRemote(project, 'trunk'), theirs);

      // The user pulls in Kivo's own terminal: the project moves past the release commit.
      const id = await waitFor('a terminal', () => app.browser.execute(() => window.__kivoTest.sessions().at(-1)?.id));
      await waitFor('the prompt', () => app.browser.execute((i) => window.__kivoTest.screen(i).length > 0, id));
      await app.browser.execute((i) => window.__kivoTest.type(i, 'git pull -q --no-edit origin trunk && echo PULL-"DONE"\r'), id);
      await waitFor('the pull', () => app.browser.execute((i) => window.__kivoTest.history(i).includes('PULL-DONE'), id), 30000);
      assert.deepEqual(git(project.root, 'log', '-1', '--format=%P').split(' '), [release, theirs]);

      // Moved past it, the release cannot be finished from Kivo: nothing is offered, and the
      // panel says the version is in the project and tagged but was not installed. Each change
      // git makes in the project reloads the plan ("Release inputs changed…" meanwhile).
      await waitFor('the panel after the pull', async () =>
        (await text(app, 'ship-hint')) === '1.2.1 is in the project and tagged, but it was not installed.' &&
        (await text(app, 'ship-release')) === null &&
        (await text(app, 'ship-summary')) === 'Nothing is waiting for the next release yet.', 30000, 100);
      assert.equal(await text(app, 'ship-run'), 'The release stopped safely');
      assert.equal(await text(app, 'ship-error'), 'The release is ready, but the update still needs to be installed.');
      assert.equal(await text(app, 'ship-failure'), 'The remote refused the push');
      await looks(app, 'refused-push-after-pull');
      await assertNoErrors(app);
    });
  } finally {
    await app.stop();
    home.cleanup();
  }
});

test('a check killed with the app is run again at the next start', async () => {
  const home = makeDeveloperHome();
  const project = makeProject(home, 'cut');
  writeFileSync(join(project.deps, 'check-mode'), 'linger');
  let app = await startApp(home);
  try {
    const pids = [];
    await keepFailure(app, 'ship-restarts-check-killed', async () => {
      await openProject(app, project.root);
      await openShipPage(app);
      await waitFor('the check running', async () => (await text(app, 'ship-check')) === 'Checking that this release would build…' &&
        existsSync(join(project.deps, 'sleep.pid')), 60000, 100);
      for (const f of ['check.pid', 'sleep.pid']) pids.push(Number(readFileSync(join(project.deps, f), 'utf8')));
      await killApp(app);
    });
    await app.driver.stop();
    // The check's command and what it started ended with the app.
    for (const pid of pids) await waitFor(`process ${pid} to end with the app`, () => ended(pid), 10000);
    // Its record is left as it was when the app died: still checking.
    const records = readdirSync(project.runs).filter((f) => f.endsWith('.json'));
    assert.equal(records.length, 1);
    const id = records[0].replace(/\.json$/, '');
    assert.equal(JSON.parse(readFileSync(join(project.runs, records[0]), 'utf8')).status, 'checking');
    writeFileSync(join(project.deps, 'check-mode'), 'pass');

    app = await startApp(home);
    await keepFailure(app, 'ship-restarts-check-again', async () => {
      await collectConsoleErrors(app);
      await openProject(app, project.root);
      await openShipPage(app);
      // Read as interrupted, the check is started again at once under its own id: the panel
      // shows the new check's answer, and the project's check command ran a second time.
      await checkPassed(app);
      const run = await app.browser.execute(() => window.__kivoTest.shipRun());
      assert.equal(run.runId, id);
      assert.equal(run.status, 'succeeded');
      assert.equal(readFileSync(join(project.deps, 'checks'), 'utf8'), 'check\ncheck\n');
      assert.deepEqual(worktrees(project), []);
      // The interrupted run as the panel shows it, held there to be looked at.
      const interrupted = { ...run, status: 'failed', error: 'The previous release check needs attention.' };
      const lines = ['The previous release check needs attention.', 'Předchozí kontrola vydání potřebuje pozornost.'];
      await looks(app, 'check-interrupted', {
        show: () => app.browser.execute((r) => window.__kivoTest.showShipRun(r), interrupted),
        shown: async () => lines.includes(await text(app, 'ship-check')),
      });
      await app.browser.execute((r) => window.__kivoTest.showShipRun(r), run);
      await assertNoErrors(app);
    });
  } finally {
    await app.stop();
    home.cleanup();
  }
});
