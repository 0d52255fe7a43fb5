// The installed application: `cmake --install` into the scenario's own prefix writes the binary,
// its version and change log, a desktop entry and the icons; the running window carries the
// application id the entry names. A newer version installed beside the running one shows the
// update pill, and the pill opens the what's-new dialog with that version's notes, the skipped
// version listed under them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, openSync, readFileSync, readSync, closeSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { waitFor, withApp } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors } from '../lib/page.mjs';

const build = resolve(import.meta.dirname, '..', '..', 'build');
const APP_ID = 'com.brenhol.kivo';

/** Width and height from a PNG file's header. */
function pngSize(file) {
  const fd = openSync(file, 'r');
  const head = Buffer.alloc(24);
  readSync(fd, head, 0, 24, 0);
  closeSync(fd);
  assert.equal(head.toString('latin1', 1, 4), 'PNG', file);
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

const NEWER = `## [0.10.6]

A calmer release.

### Added
- **Faster search** finds files
- Restart: keeps every draft
  and the terminals' history

### Security
- Paths are checked twice.

## [0.10.5]

### Fixed
- The pill comes back after a restart.

## [0.10.5]

### Fixed
- A second section of one version is listed too.

`;

async function setTheme(app, theme) {
  await app.browser.execute((t) => window.__KIVO__._e('kivo://set-theme', t), theme);
  await waitFor(theme, () => app.browser.execute((t) => document.documentElement.dataset.theme === t, theme));
}

test('install writes the desktop entry and icons; a newer installed version opens its notes from the pill', async () => {
  await withApp('install-whats-new', async (app, home) => {
    const prefix = home.env.KIVO_INSTALL_PREFIX;
    execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: 'pipe' });
    const entry = readFileSync(join(prefix, 'share', 'applications', `${APP_ID}.desktop`), 'utf8');
    assert.match(entry, /^\[Desktop Entry\]$/m);
    assert.match(entry, new RegExp(`^Exec="${join(prefix, 'bin', 'kivo')}"$`, 'm'));
    assert.match(entry, new RegExp(`^Icon=${APP_ID}$`, 'm'));
    assert.match(entry, new RegExp(`^StartupWMClass=${APP_ID}$`, 'm'));
    for (const [dir, size] of [['32x32', 32], ['128x128', 128], ['256x256', 256], ['512x512', 512]]) {
      assert.deepEqual(pngSize(join(prefix, 'share', 'icons', 'hicolor', dir, 'apps', `${APP_ID}.png`)), [size, size]);
    }
    assert.match(readFileSync(join(prefix, 'share', 'icons', 'hicolor', 'scalable', 'apps', `${APP_ID}.svg`), 'utf8'), /<svg/);

    // The window's class is the application id, so the desktop groups it under the entry.
    if (existsSync('/usr/bin/xprop') && existsSync('/usr/bin/xdotool')) {
      const env = { ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY };
      const found = spawnSync('xdotool', ['search', '--name', '^Kivo$'], { encoding: 'utf8', env }).stdout.trim().split('\n');
      const classes = found.filter(Boolean).map((w) => spawnSync('xprop', ['-id', w, 'WM_CLASS'], { encoding: 'utf8', env }).stdout);
      assert.ok(classes.some((c) => c.includes(`"${APP_ID}"`)), classes.join('\n'));
    }

    // A newer build lands in the prefix while this one runs.
    writeFileSync(join(prefix, 'share', 'kivo', 'VERSION'), '0.10.6\n');
    const log = join(prefix, 'share', 'kivo', 'CHANGELOG.md');
    writeFileSync(log, readFileSync(log, 'utf8').replace('## [0.10.4]', `${NEWER}## [0.10.4]`));
    await collectConsoleErrors(app);
    // The check runs at mount and every 120 s; a reload mounts the page again.
    await app.browser.refresh();
    await waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
    await collectConsoleErrors(app);
    const pill = await app.browser.$('[data-testid="update-pill"]');
    await pill.waitForDisplayed({ timeout: 15000 });
    assert.equal((await pill.getText()).trim(), '0.10.6 ready');
    // It scales in, rings and breathes; over the logo area it breathes faster, under the pointer
    // it holds still.
    const motion = () => app.browser.execute(() => {
      const el = document.querySelector('[data-testid="update-pill"]');
      const names = (s) => s.animationName.split(', ').map((n) => n.replace(/^svelte-[a-z0-9]+-/, ''));
      return { pill: names(getComputedStyle(el)), ring: names(getComputedStyle(el, '::after')), duration: getComputedStyle(el).animationDuration };
    });
    assert.deepEqual(await motion(), { pill: ['pill-in', 'pill-breathe'], ring: ['pill-ring'], duration: '0.42s, 3.2s' });
    const mark = await app.browser.execute(() => {
      const r = document.querySelector('[data-testid="logo"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    await app.browser.action('pointer').move(mark).perform();
    await waitFor('faster breathing over the logo', async () => (await motion()).duration === '1.6s');
    assert.deepEqual(await motion(), { pill: ['pill-breathe'], ring: ['pill-ring-again'], duration: '1.6s' });
    await pill.moveTo();
    await waitFor('the pill still under the pointer', async () => (await motion()).pill[0] === 'none');
    await app.screenshot('update-pill-hover-glass');
    await app.browser.action('pointer').move({ x: 700, y: 500 }).perform();
    await app.screenshot('update-pill-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('update-pill-zenith');
    await setTheme(app, 'glass');
    // Every text the dialog's body shows from its first frame on is noted: while the notes are on
    // their way it says nothing, not that there are none.
    await app.browser.execute(() => {
      window.__whatsNewTexts = [];
      const note = () => {
        const body = document.querySelector('[data-testid="whats-new-body"]');
        if (body) window.__whatsNewTexts.push(body.textContent.trim());
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await pill.click();
    const dialog = await app.browser.$('[data-testid="whats-new"]');
    await dialog.waitForDisplayed({ timeout: 5000 });
    await waitFor('the notes', async () => (await app.browser.$('[data-testid="whats-new-body"]').getText()).includes('Faster search.'));
    const texts = await app.browser.execute(() => window.__whatsNewTexts);
    assert.ok(texts.length > 0);
    assert.deepEqual(texts.filter((t) => t.includes('No release notes came')), []);
    const body = await app.browser.$('[data-testid="whats-new-body"]').getText();
    assert.equal(await app.browser.$('[data-testid="whats-new-version"]').getText(), '0.10.6');
    assert.match(body, /A calmer release\./);
    assert.match(body, /Faster search\. Finds files/);
    assert.match(body, /Restart\. Keeps every draft and the terminals' history/);
    assert.deepEqual(await app.browser.execute(() => [...document.querySelectorAll('[data-testid="whats-new-tag"]')].map((t) => t.textContent)), ['NEW', 'SECURITY']);
    assert.match(await app.browser.$('[data-testid="whats-new-skipped"]').getText(), /Also included, from versions you skipped\s+0\.10\.5\s+The pill comes back after a restart\./);
    // Two sections of one version, as the change log may hold: both listed, in the file's order.
    assert.match(await app.browser.$('[data-testid="whats-new-skipped"]').getText(),
      /0\.10\.5\s+The pill comes back after a restart\.\s*0\.10\.5\s+A second section of one version is listed too\./);
    assert.equal(await app.browser.$('[data-testid="whats-new-restart"]').getText(), 'Restart to 0.10.6');
    await app.screenshot('whats-new-update-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('whats-new-update-zenith');

    // Escape closes it: card and scrim leave by an animation of their own, then are gone.
    const leaving = await app.browser.executeAsync((done) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      // The leaving animations start with the next frame.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const running = (sel) => document.querySelector(sel)?.getAnimations().some((a) => a.playState === 'running') ?? false;
          done({ card: running('[data-testid="whats-new"]'), scrim: running('.scrim') });
        })
      );
    });
    assert.deepEqual(leaving, { card: true, scrim: true });
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
    await waitFor('the card gone', async () => !(await dialog.isExisting()));
    // The logo opens the waiting update's notes rather than the history while an update waits.
    await app.browser.$('[data-testid="logo"]').click();
    await dialog.waitForDisplayed({ timeout: 5000 });
    assert.equal(await app.browser.$('[data-testid="whats-new-version"]').getText(), '0.10.6');
    await app.browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
    await setTheme(app, 'glass');
    await assertNoErrors(app);
  });
});

test('without an update the logo opens the release history, without a restart button', async () => {
  await withApp('whats-new-history', async (app) => {
    await waitFor('the page', () => app.browser.execute(() => typeof window.__kivoTest === 'object'), 30000);
    await collectConsoleErrors(app);
    await app.browser.$('[data-testid="logo"]').click();
    const dialog = await app.browser.$('[data-testid="whats-new"]');
    await dialog.waitForDisplayed({ timeout: 5000 });
    await waitFor('the history', async () => (await app.browser.$('[data-testid="whats-new-body"]').getText()).includes('first Linux release'));
    assert.equal(await app.browser.$('[data-testid="whats-new-version"]').getText(), '0.10.4');
    assert.ok(!(await app.browser.$('[data-testid="whats-new-restart"]').isExisting()));
    await app.screenshot('whats-new-history-glass');
    // A click on the scrim closes it.
    const { width, height } = await app.browser.getWindowSize();
    await app.browser.action('pointer').move({ x: width - 60, y: Math.round(height / 2) }).down().up().perform();
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
    // The status line beside the logo shows while the wordmark has the keys, as under the pointer.
    const statusShown = () => app.browser.execute(() => getComputedStyle(document.querySelector('.logo-status')).opacity === '1');
    await app.browser.execute(() => document.activeElement?.blur());
    await waitFor('the status line hidden', async () => !(await statusShown()));
    // Opened from the keyboard and closed with Escape, it gives the keys back to the wordmark.
    await app.browser.execute(() => document.querySelector('[data-testid="logo"]').focus());
    await waitFor('the status line on focus', statusShown);
    await app.screenshot('logo-status-focus-glass');
    await app.browser.keys('Enter');
    await dialog.waitForDisplayed({ timeout: 5000 });
    await waitFor('the card focused', () => app.browser.execute(() => document.activeElement?.dataset.testid === 'whats-new'));
    await app.browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
    assert.equal(await app.browser.execute(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName), 'logo');
    await assertNoErrors(app);
  });
});
