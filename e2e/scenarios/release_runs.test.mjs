// Release runs from the page: a real repository made from the runs fixture (its check is a bash
// script), a check started through the command bridge and followed with release_run_status as
// the ship panel follows it, then found again as the plan's latest run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';



function makeProject() {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'kivo-runs-e2e-')));
  const root = join(base, 'project');
  const items = makeReleaseProject(root);
  writeInbox(root, items);
  return { root, commit: items[0].commit, cleanup: () => rmSync(base, { recursive: true, force: true }) };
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
