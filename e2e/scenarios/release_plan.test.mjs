// Release planning from the page: a real repository with the fixture contract and an inbox of
// two changes on feature branches, planned, polled and changed through the command bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, realpathSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { withApp } from '../lib/app.mjs';

const fixture = resolve(import.meta.dirname, '..', '..', 'tests', 'fixtures', 'release', 'project');

function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, '-c', 'user.name=Release Test', '-c', 'user.email=test@example.invalid',
    '-c', 'commit.gpgsign=false', ...args], { encoding: 'utf8', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } }).trim();
}

function makeProject() {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-release-e2e-')));
  const root = join(base, 'project');
  cpSync(fixture, root, { recursive: true });
  git(root, 'init', '-q', '-b', 'main');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'release v1.2.0');
  git(root, 'tag', 'v1.2.0');
  const change = (branch, file, semver) => {
    git(root, 'checkout', '-q', '-b', branch, 'v1.2.0');
    writeFileSync(join(root, file), `${branch}\n`);
    git(root, 'add', file);
    git(root, 'commit', '-q', '-m', branch);
    const commit = git(root, 'rev-parse', 'HEAD');
    git(root, 'checkout', '-q', 'main');
    const ticket = branch.toUpperCase();
    return {
      identity: `${ticket}@${commit}`, ticket, commit, category: 'added', semver,
      productDelta: `${ticket} for the release`, proof: [{ command: 'npm test', result: 'passed' }],
      dependencies: [], changedPaths: [file], disposition: 'active',
    };
  };
  const items = [change('zed-1', 'z.txt', 'minor'), change('abc-2', 'a.txt', 'patch')];
  mkdirSync(join(root, '.git', 'kivo'), { recursive: true });
  writeFileSync(join(root, '.git', 'kivo', 'release-inbox-v1.json'),
    JSON.stringify({ schemaVersion: 1, projectFingerprint: '0'.repeat(64), items }, null, 2));
  return { root, items, cleanup: () => rmSync(base, { recursive: true, force: true }) };
}

test('the ship plan of a fixture repository, its snapshot and a disposition change', async () => {
  const project = makeProject();
  try {
    await withApp('release-plan', async (app) => {
      const plan = await app.invoke('release_ship_plan', { root: project.root });
      assert.equal(plan.status, 'ready', JSON.stringify(plan.attention));
      assert.equal(plan.classification, 'configured');
      assert.equal(plan.visible, true);
      assert.equal(plan.root, project.root);
      assert.equal(plan.currentVersion, '1.2.0');
      assert.equal(plan.proposedVersion, '1.3.0');
      assert.equal(plan.semverImpact, 'minor');
      assert.equal(plan.attention, null);
      assert.deepEqual(plan.items.map((i) => i.ticket), ['ABC-2', 'ZED-1']);
      assert.deepEqual(plan.notes.map((n) => n.actionIdentity), plan.items.map((i) => i.identity));
      assert.equal(plan.contract.currentTag, 'v1.2.0');
      assert.equal(plan.contract.steps.length, 6);
      assert.equal(plan.statePath, join(project.root, '.git', 'kivo', 'release-inbox-v1.json'));
      assert.equal(plan.lastRelease, null);
      assert.equal(Object.keys(plan).length, 18);

      // The cheap poll agrees with the plan until something changes.
      const snap = await app.invoke('release_ship_snapshot', { root: join(project.root, 'scripts') });
      assert.deepEqual(snap, { root: project.root, snapshot: plan.snapshot });

      const zed = project.items[0].identity;
      const refused = await app.call('release_set_disposition', { root: project.root, identity: zed, disposition: 'Later' });
      assert.deepEqual(refused, { err: 'invalid-disposition' });
      const after = await app.invoke('release_set_disposition', { root: project.root, identity: zed, disposition: 'deferred' });
      assert.equal(after.status, 'ready');
      assert.deepEqual(after.items.map((i) => i.ticket), ['ABC-2']);
      assert.deepEqual(after.deferredItems.map((i) => i.identity), [zed]);
      assert.equal(after.proposedVersion, '1.2.1');
      const changed = await app.invoke('release_ship_snapshot', { root: project.root });
      assert.notEqual(changed.snapshot, plan.snapshot);
      assert.equal(changed.snapshot, after.snapshot);

      assert.deepEqual(await app.call('release_ship_plan', { root: join(project.root, 'nowhere') }),
        { err: 'missing-project-root' });
    });
  } finally {
    project.cleanup();
  }
});
