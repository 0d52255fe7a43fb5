// What the ship panel says of a project as it really stands, in the real window, each project a
// real repository that publishes to a bare remote: a change kept for later that the project
// already holds goes out with its note; a shipped project whose contract is cut short shows the
// contract's defect and its plan again once the file is whole; a check whose tool is a link to a
// multi-call program (cargo as rustup installs it: a script acting by its name, and the real
// rustup where it is installed) runs that tool by its name and passes; and a
// tag of the new version that already exists stands in the way, in words, before anything is
// tried. Each state is photographed in both themes, and in Czech where its texts are new.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { makeHome, waitFor, withApp } from '../lib/app.mjs';
import { addBareRemote, git, makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';
import { bothThemes, openProject, openShipPage, setLanguage, text } from '../lib/ship_page.mjs';

// The fixture's install, publishing the release to the project's remote as it installs.
const PUBLISHING_INSTALL = `#!/bin/bash
set -e
git push -q origin "HEAD:refs/heads/trunk" "refs/tags/demo-v$1"
mkdir -p "$KIVO_INSTALL_PREFIX/share/kivo"
printf '%s\\n' "$1" > "$KIVO_INSTALL_PREFIX/share/kivo/VERSION"
echo "▸ Bezpečná instalace ověřeného bundlu"
`;

// rustup as it is installed: one program in ~/.cargo/bin that is cargo, rustc and the rest by the
// name it is started under, and refuses a tool's arguments under its own name.
const RUSTUP = `#!/bin/bash
case "\${0##*/}" in
  cargo)
    echo "▸ Kompletní testovací build"
    echo "cargo $*: test result: ok. 3 passed"
    ;;
  *)
    echo "error: unexpected argument '$1' found" >&2
    echo "Usage: rustup[EXE] [OPTIONS] [+toolchain] [COMMAND]" >&2
    exit 1
    ;;
esac
`;

// What the toolkit writes when something in the window goes wrong.
const TOOLKIT_FAULT = /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango|Atk)-(WARNING|CRITICAL)\b/;

/** No console error in the page and no toolkit warning on the app's standard error. */
async function assertQuiet(app) {
  await assertNoErrors(app);
  assert.doesNotMatch(app.stderr(), TOOLKIT_FAULT);
}

const tmpBase = () => realpathSync(mkdtempSync(join(tmpdir(), 'kivo-ship-truth-')));

/** The runs fixture as a real project with its bare remote; `changes` as makeReleaseProject takes them. */
function makeProject(base, name, changes, options = {}) {
  const root = join(base, name);
  const items = makeReleaseProject(root, { changes, ...options });
  const remote = addBareRemote(root, base, name);
  return { root, items, remote };
}

/** A change committed on trunk itself and queued, kept for later. */
function landOnTrunk(root, ticket, delta) {
  const file = `${ticket.toLowerCase()}.txt`;
  writeFileSync(join(root, file), `${ticket}\n`);
  git(root, 'add', file);
  git(root, 'commit', '-q', '-m', ticket);
  const commit = git(root, 'rev-parse', 'HEAD');
  return {
    identity: `${ticket}@${commit}`, ticket, commit, category: 'changed', semver: 'patch', productDelta: delta,
    proof: [{ command: 'bash scripts/check.sh', result: 'passed' }], dependencies: [], changedPaths: [file],
    disposition: 'deferred',
  };
}

const checkPassed = (app) => waitFor('the automatic check to pass', async () =>
  (await text(app, 'ship-check')) === 'Checked — this release builds and passes its tests.', 60000, 100);

test('a change kept for later that the project holds goes out with its note, and a contract cut short shows its defect', async () => {
  const base = tmpBase();
  try {
    const { root, items, remote } = makeProject(base, 'published',
      [['FIX-1', 'fixed', 'Saving no longer drops the last line']], { install: PUBLISHING_INSTALL });
    items.push(landOnTrunk(root, 'LATE-2', 'The export remembers its folder'));
    git(root, 'push', '-q', 'origin', 'trunk');
    writeInbox(root, items);
    await withApp('ship-truth-published', async (app, home) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'published');
      await waitFor('a ready plan', async () => (await text(app, 'ship-state')) === 'ready');
      assert.equal(await text(app, 'ship-summary'), '2 finished changes are lined up for this release.');
      // Kept for later, but already on trunk: listed with the release, saying why, with no
      // "Ship later" of its own and nothing counted for later.
      const notes = await app.browser.execute(() => [...document.querySelectorAll('[data-testid="ship-note"]')].map((n) => ({
        delta: n.querySelector('summary > span:last-child').textContent.trim(),
        goesOut: n.querySelector('[data-testid="ship-note-goes-out"]')?.textContent.trim() ?? null,
        later: !!n.querySelector('[data-testid="ship-later"]'),
      })));
      assert.deepEqual(notes, [
        { delta: 'The export remembers its folder',
          goesOut: 'Kept for later, but it is already in the project, so it goes out with this release.', later: false },
        { delta: 'Saving no longer drops the last line', goesOut: null, later: true },
      ]);
      assert.equal(await text(app, 'ship-deferred'), null);
      await checkPassed(app);
      await bothThemes(app, 'truth-goes-out');
      await setLanguage(app, 'cs');
      await waitFor('the Czech note', async () =>
        (await text(app, 'ship-note-goes-out')) === 'Odloženo na později, ale už je v projektu, takže vyjde s tímto vydáním.');
      await bothThemes(app, 'truth-goes-out-cs');
      await setLanguage(app, 'en');

      await (await app.browser.$('[data-testid="ship-release"]')).click();
      await waitFor('the release published', () => {
        try {
          return git(remote, 'rev-parse', '--verify', '--quiet', 'refs/tags/demo-v1.2.1^{commit}') === git(root, 'rev-parse', 'HEAD');
        } catch {
          return false;
        }
      }, 90000, 200);
      await waitFor('the last release', async () => /Last release\s*1\.2\.1/.test((await text(app, 'ship-receipt')) ?? ''), 30000, 100);
      // The release notes carry the change kept for later: it went out.
      const receipt = await text(app, 'ship-receipt');
      assert.match(receipt, /The export remembers its folder/);
      assert.match(receipt, /Saving no longer drops the last line/);
      assert.equal(git(remote, 'rev-parse', 'trunk'), git(root, 'rev-parse', 'HEAD'));
      assert.equal(readFileSync(join(home.home, '.local', 'share', 'kivo', 'VERSION'), 'utf8'), '1.2.1\n');

      // The contract is cut short: the panel shows what is wrong with it, not a first release.
      const contract = readFileSync(join(root, 'kivo.release.json'), 'utf8');
      writeFileSync(join(root, 'kivo.release.json'), contract.slice(0, Math.floor(contract.length / 2)));
      await waitFor('the defect', async () => (await text(app, 'ship-defect-message')) === 'kivo.release.json is not valid JSON.', 30000);
      assert.equal(await app.browser.execute(() => document.querySelector('[data-testid="ship-defect"] strong').textContent),
        'The release contract needs a fix');
      assert.equal(await text(app, 'ship-unsupported'), null);
      assert.match(await text(app, 'ship-defect'), /Kivo shows the release plan again as soon as the file can be read\.$/);
      await bothThemes(app, 'truth-defect');
      await setLanguage(app, 'cs');
      await waitFor('the Czech defect', async () => (await text(app, 'ship-defect'))?.startsWith('Release kontrakt potřebuje opravu'));
      assert.match(await text(app, 'ship-defect'), /Jakmile půjde soubor přečíst, Kivo plán vydání zase ukáže\.$/);
      await bothThemes(app, 'truth-defect-cs');
      await setLanguage(app, 'en');

      // Whole again: the plan is back, with what went out.
      writeFileSync(join(root, 'kivo.release.json'), contract);
      await waitFor('the plan again', async () => (await text(app, 'ship-summary')) === 'Nothing is waiting for the next release yet.', 30000);
      assert.match(await text(app, 'ship-receipt'), /Last release\s*1\.2\.1/);
      assert.equal(await text(app, 'ship-defect'), null);
      await assertQuiet(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});

test('a check whose cargo is a link to a multi-call program runs it by its name and passes', async () => {
  const base = tmpBase();
  const home = makeHome();
  try {
    const { root, items } = makeProject(base, 'crate', [['FIX-1', 'fixed', 'Parsing keeps the last field']]);
    // The check is the crate's own test run, through cargo as rustup installs it: a link in
    // ~/.cargo/bin, which is not on the app's PATH (an app started from the desktop has none of
    // the shell's additions).
    const contract = JSON.parse(readFileSync(join(root, 'kivo.release.json'), 'utf8'));
    contract.commands.verify = { executable: 'cargo', args: ['test', '--offline'], cwd: '.' };
    writeFileSync(join(root, 'kivo.release.json'), JSON.stringify(contract, null, 2));
    git(root, 'commit', '-q', '-am', 'check with cargo');
    git(root, 'push', '-q', 'origin', 'trunk');
    writeInbox(root, items);
    const bin = join(home.home, '.cargo', 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'rustup'), RUSTUP, { mode: 0o755 });
    symlinkSync('rustup', join(bin, 'cargo'));
    await withApp('ship-truth-cargo', async (app) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'crate');
      await checkPassed(app);
      await (await app.browser.$('[data-testid="ship-log"] summary')).click();
      const log = await waitFor('the check log', async () => (await text(app, 'ship-log')) || null);
      assert.match(log, /cargo test --offline: test result: ok\. 3 passed/);
      assert.doesNotMatch(log, /unexpected argument/);
      await bothThemes(app, 'truth-cargo');
      await assertQuiet(app);
    }, { home, env: { PATH: '/usr/local/bin:/usr/bin:/bin' } });
  } finally {
    home.cleanup();
    rmSync(base, { recursive: true, force: true });
  }
});

/** The rustup installed for the user running the tests, or null. */
function installedRustup() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    try {
      accessSync(join(dir, 'rustup'), constants.X_OK);
      return realpathSync(join(dir, 'rustup'));
    } catch {}
  }
  return null;
}
const rustup = installedRustup();

test('a Rust crate checked through the real rustup, linked as rustup installs itself, passes', { skip: !rustup && 'rustup is not installed' }, async () => {
  const base = tmpBase();
  const home = makeHome();
  try {
    const { root, items } = makeProject(base, 'rusty', [['FIX-1', 'fixed', 'Adding keeps its sum']]);
    writeFileSync(join(root, 'Cargo.toml'), '[package]\nname = "rusty"\nversion = "1.2.0"\nedition = "2021"\n');
    mkdirSync(join(root, 'src'));
    writeFileSync(join(root, 'src', 'lib.rs'),
      'pub fn add(a: u32, b: u32) -> u32 { a + b }\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn adds() { assert_eq!(super::add(1, 2), 3); }\n}\n');
    writeFileSync(join(root, '.gitignore'), 'deps/\ntarget/\nCargo.lock\n');
    const contract = JSON.parse(readFileSync(join(root, 'kivo.release.json'), 'utf8'));
    contract.commands.verify = { executable: 'cargo', args: ['test', '--offline'], cwd: '.' };
    writeFileSync(join(root, 'kivo.release.json'), JSON.stringify(contract, null, 2));
    git(root, 'add', '-A');
    git(root, 'commit', '-q', '-m', 'a crate');
    writeInbox(root, items);
    // ~/.cargo/bin as rustup makes it: each tool a link to rustup itself. The toolchains stay
    // where they are installed.
    const bin = join(home.home, '.cargo', 'bin');
    mkdirSync(bin, { recursive: true });
    for (const tool of ['rustup', 'cargo', 'rustc', 'rustdoc']) symlinkSync(rustup, join(bin, tool));
    const rustupHome = process.env.RUSTUP_HOME || join(homedir(), '.rustup');
    await withApp('ship-truth-rustup', async (app) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'rusty');
      await checkPassed(app);
      const log = await app.browser.execute(() => window.__kivoTest.shipRun()?.log ?? '');
      assert.match(log, /test tests::adds \.\.\. ok/);
      await assertQuiet(app);
    }, { home, env: { PATH: '/usr/local/bin:/usr/bin:/bin', RUSTUP_HOME: rustupHome } });
  } finally {
    home.cleanup();
    rmSync(base, { recursive: true, force: true });
  }
});

test('a tag of the new version that already exists stands in the way, in words, before anything is tried', async () => {
  const base = tmpBase();
  try {
    const { root, items, remote } = makeProject(base, 'tagged', [['FIX-1', 'fixed', 'Undo keeps the selection']]);
    writeInbox(root, items);
    // Someone tagged the next version by hand and published it.
    git(root, 'tag', 'demo-v1.2.1', 'demo-v1.2.0');
    git(root, 'push', '-q', 'origin', 'demo-v1.2.1');
    await withApp('ship-truth-tagged', async (app) => {
      await collectConsoleErrors(app);
      await openProject(app, root);
      await openShipPage(app, 'tagged');
      await waitFor('a blocked plan', async () => (await text(app, 'ship-state')) === 'blocked');
      assert.equal(await text(app, 'ship-attention'),
        "demo-v1.2.1 already exists, so 1.2.1 cannot go out under that tag. Remove the tag if it was made by mistake, or set the project's version to 1.2.1 so that the next release follows it.");
      assert.equal(await text(app, 'ship-attention-message'), null);
      assert.equal(await text(app, 'ship-release'), null);
      // Nothing was tried: no check, no run record, no staging worktree.
      assert.equal(await app.browser.execute(() => window.__kivoTest.shipRun()), null);
      assert.equal(existsSync(join(root, '.git', 'kivo', 'release-runs-v1')), false);
      await bothThemes(app, 'truth-tag-exists');
      await setLanguage(app, 'cs');
      await waitFor('the Czech attention', async () => (await text(app, 'ship-attention'))?.startsWith('Tag demo-v1.2.1 už existuje'));
      await bothThemes(app, 'truth-tag-exists-cs');
      await setLanguage(app, 'en');

      // The tag was a mistake: once it is gone the release is on offer and checked.
      git(root, 'tag', '-d', 'demo-v1.2.1');
      git(root, 'push', '-q', 'origin', ':refs/tags/demo-v1.2.1');
      await waitFor('a ready plan', async () => (await text(app, 'ship-state')) === 'ready', 30000);
      assert.equal(await text(app, 'ship-release'), 'Release 1.2.1');
      await checkPassed(app);
      assert.throws(() => git(remote, 'rev-parse', '--verify', '--quiet', 'refs/tags/demo-v1.2.1'));
      await assertQuiet(app);
    });
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
});
