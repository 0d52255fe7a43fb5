// Release runs from the page: a real repository made from the runs fixture (its check is a bash
// script), a check started through the command bridge and followed with release_run_status as
// the ship panel follows it, then found again as the plan's latest run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, mkdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';

const fixture = resolve(import.meta.dirname, '..', '..', 'tests', 'fixtures', 'release', 'runs-project');

function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, '-c', 'user.name=Release Test', '-c', 'user.email=test@example.invalid',
    '-c', 'commit.gpgsign=false', ...args], { encoding: 'utf8', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } }).trim();
}

function makeProject() {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-runs-e2e-')));
  const root = join(base, 'project');
  cpSync(fixture, root, { recursive: true });
  renameSync(join(root, 'gitignore'), join(root, '.gitignore'));
  git(root, 'init', '-q', '-b', 'trunk');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'release 1.2.0');
  git(root, 'tag', 'demo-v1.2.0');
  git(root, 'checkout', '-q', '-b', 'fix-1', 'demo-v1.2.0');
  writeFileSync(join(root, 'fix-1.txt'), 'fix\n');
  git(root, 'add', 'fix-1.txt');
  git(root, 'commit', '-q', '-m', 'fix-1');
  const commit = git(root, 'rev-parse', 'HEAD');
  git(root, 'checkout', '-q', 'trunk');
  const item = {
    identity: `FIX-1@${commit}`, ticket: 'FIX-1', commit, category: 'fixed', semver: 'patch',
    productDelta: 'FIX-1 fixed', proof: [{ command: 'bash scripts/check.sh', result: 'passed' }],
    dependencies: [], changedPaths: ['fix-1.txt'], disposition: 'active',
  };
  mkdirSync(join(root, '.git', 'kivo'), { recursive: true });
  writeFileSync(join(root, '.git', 'kivo', 'release-inbox-v1.json'),
    JSON.stringify({ schemaVersion: 1, projectFingerprint: '0'.repeat(64), items: [item] }, null, 2));
  mkdirSync(join(root, 'deps'));
  return { root, commit, cleanup: () => rmSync(base, { recursive: true, force: true }) };
}

test('a release check started from the page and polled until it ends', async () => {
  const project = makeProject();
  try {
    await withApp('release-runs', async (app) => {
      const plan = await app.invoke('release_ship_plan', { root: project.root });
      assert.equal(plan.status, 'ready', JSON.stringify(plan.attention));
      assert.equal(plan.proposedVersion, '1.2.1');

      const first = await app.invoke('release_start_check',
        { root: project.root, snapshot: plan.snapshot, version: plan.proposedVersion });
      assert.equal(first.status, 'checking');
      assert.equal(first.kind, 'check');
      assert.equal(first.phase, 'Preparing a safe preview');
      assert.equal(Object.keys(first).length, 17);

      // Polled as the ship panel polls a running release.
      const phases = new Set();
      const done = await waitFor('the check to end', async () => {
        const run = await app.invoke('release_run_status', { root: project.root, runId: first.runId });
        phases.add(run.phase);
        return run.status === 'checking' ? null : run;
      }, 60000, 100);
      assert.equal(done.status, 'succeeded', done.log);
      assert.equal(done.phase, 'Release check passed');
      assert.equal(done.error, null);
      assert.equal(done.step, 'preview-build');
      assert.match(done.log, new RegExp(`mode=staging-check head=${project.commit}`));
      assert.ok(phases.has('Release check passed'));
      assert.equal(readFileSync(join(project.root, 'deps', 'checks'), 'utf8'), 'check\n');
      await waitFor('the staging worktree to go', () =>
        !existsSync(join(project.root, '.git', 'kivo', 'release-runs-v1', `${first.runId}.worktree`)), 15000);

      // The same request answers the finished run; the plan's latest run is this one.
      const again = await app.invoke('release_start_check',
        { root: project.root, snapshot: plan.snapshot, version: plan.proposedVersion });
      assert.equal(again.runId, first.runId);
      assert.equal(again.status, 'succeeded');
      const latest = await app.invoke('release_latest_run', { root: project.root, snapshot: plan.snapshot });
      assert.equal(latest.runId, first.runId);
      assert.equal(latest.status, 'succeeded');

      assert.deepEqual(await app.call('release_run_status', { root: project.root, runId: 'check-nothing' }),
        { err: 'invalid-release-run' });
      assert.deepEqual(await app.call('release_resume_ship', { root: project.root, runId: first.runId }),
        { err: 'invalid-release-run' });
    });
  } finally {
    project.cleanup();
  }
});
