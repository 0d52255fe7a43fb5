// The release fixture project for scenarios and benchmarks: tests/fixtures/release/runs-project
// as a real git repository on "trunk", tagged demo-v1.2.0, with one branch of changes per queued
// inbox item, and when asked a bare remote it was pushed to.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const fixture = resolve(import.meta.dirname, '..', '..', 'tests', 'fixtures', 'release', 'runs-project');

export function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, '-c', 'user.name=Release Test', '-c', 'user.email=test@example.invalid',
    '-c', 'commit.gpgsign=false', ...args], { encoding: 'utf8', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } }).trim();
}

/**
 * Makes the project at `root` (which must not exist). Each change is [ticket, category, delta]
 * and becomes a commit on its own branch off the tag and an active inbox item; `install`
 * replaces scripts/install.sh. Answers the inbox items in order.
 */
export function makeReleaseProject(root, { changes = [['FIX-1', 'fixed', 'FIX-1 fixed']], install = null } = {}) {
  cpSync(fixture, root, { recursive: true });
  renameSync(join(root, 'gitignore'), join(root, '.gitignore'));
  if (install !== null) writeFileSync(join(root, 'scripts', 'install.sh'), install);
  git(root, 'init', '-q', '-b', 'trunk');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'release 1.2.0');
  git(root, 'tag', 'demo-v1.2.0');
  return changes.map((change) => makeChange(root, change));
}

/**
 * The change [ticket, category, delta] as a commit of "<ticket>.txt" on a branch of its own off
 * `base`, with trunk checked out again after; answers its active inbox item.
 */
export function makeChange(root, [ticket, category, delta], base = 'demo-v1.2.0') {
  const branch = ticket.toLowerCase();
  git(root, 'checkout', '-q', '-b', branch, base);
  writeFileSync(join(root, `${branch}.txt`), `${branch}\n`);
  git(root, 'add', `${branch}.txt`);
  git(root, 'commit', '-q', '-m', branch);
  const commit = git(root, 'rev-parse', 'HEAD');
  git(root, 'checkout', '-q', 'trunk');
  return {
    identity: `${ticket}@${commit}`, ticket, commit, category, semver: 'patch', productDelta: delta,
    proof: [{ command: 'bash scripts/check.sh', result: 'passed' }], dependencies: [],
    changedPaths: [`${branch}.txt`], disposition: 'active',
  };
}

/** Writes the queued `items` as the project's release inbox. */
export function writeInbox(root, items) {
  mkdirSync(join(root, '.git', 'kivo'), { recursive: true });
  writeFileSync(join(root, '.git', 'kivo', 'release-inbox-v1.json'),
    JSON.stringify({ schemaVersion: 1, projectFingerprint: '0'.repeat(64), items }, null, 2));
  mkdirSync(join(root, 'deps'));
}

/**
 * Makes a bare repository `<base>/<name>.git` the project's "origin" and pushes trunk and the
 * tags there, as a project that publishes its releases has it. Answers the remote's path.
 */
export function addBareRemote(root, base, name = 'remote') {
  const remote = join(base, `${name}.git`);
  execFileSync('git', ['init', '-q', '--bare', remote], { env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } });
  git(root, 'remote', 'add', 'origin', remote);
  git(root, 'push', '-q', 'origin', 'trunk', '--tags');
  return remote;
}

/** Someone else's commit pushed to `remote`'s trunk from a clone of their own: the project is behind it. */
export function pushFromElsewhere(remote, file, text) {
  const clone = `${remote}.elsewhere`;
  execFileSync('git', ['clone', '-q', '-b', 'trunk', remote, clone]);
  writeFileSync(join(clone, file), text);
  git(clone, 'add', file);
  git(clone, 'commit', '-q', '-m', `add ${file}`);
  git(clone, 'push', '-q', 'origin', 'trunk');
  return git(clone, 'rev-parse', 'HEAD');
}
