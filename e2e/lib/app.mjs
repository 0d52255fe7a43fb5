// Starts the real kivo binary under WebKitWebDriver with a fresh HOME, and gives a scenario the
// window, the app's stderr and a way to call any command through the page's bridge.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { remote } from 'webdriverio';
import { ensureDisplay } from './display.mjs';

const repo = resolve(import.meta.dirname, '..', '..');
export const binary = process.env.KIVO_BINARY || join(repo, 'build', 'kivo');
const defaultBinary = binary;
export const artifacts = join(repo, 'e2e', 'artifacts');

async function freePort() {
  return new Promise((res, rej) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((res) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); res(true); });
      c.on('error', () => res(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port} within ${ms} ms`);
}

export async function waitFor(what, fn, ms = 15000, every = 50) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
}

// A temporary home for one scenario; kept across restarts of the app within the scenario.
export function makeHome(name = 'kivo-e2e-') {
  const home = mkdtempSync(join(tmpdir(), name));
  const runtime = join(home, '.runtime');
  mkdirSync(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: runtime,
      KIVO_INSTALL_PREFIX: join(home, '.local'),
    },
    // The app's helper processes may still be writing caches for a moment after it ends.
    cleanup: () => { try { rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch {} },
  };
}

// Real X input (XTest) for what WebDriver cannot reach: the GTK menu bar, accelerators and
// window moves. Needs the Debian package xdotool.
export function xdotool(...args) {
  const env = { ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY };
  try {
    return execFileSync('xdotool', args.map(String), { env, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('xdotool is not installed (Debian package xdotool)');
    throw e;
  }
}

/** Turns the real mouse wheel up `clicks` notches over the middle of the element `selector`. */
export async function wheelUp(app, selector, clicks) {
  const win = await app.browser.getWindowRect();
  const at = await app.browser.execute((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, chrome: window.outerHeight - window.innerHeight };
  }, selector);
  xdotool('mousemove', Math.round(win.x + at.x), Math.round(win.y + at.chrome + at.y));
  for (let i = 0; i < clicks; i++) xdotool('click', '4');
}

export class App {
  constructor(driver, browser, log) {
    this.driver = driver;
    this.browser = browser;
    this.log = log;
  }

  stderr() { return this.log.text; }
  stderrLines(re) { return this.log.text.split('\n').filter((l) => re.test(l)); }
  waitForStderr(re, ms = 15000) {
    return waitFor(`stderr line ${re}`, () => this.stderrLines(re).length > 0, ms);
  }

  // Calls a command through the page's bridge: { ok: value } or { err: text }.
  async call(cmd, args = {}) {
    return this.browser.executeAsync((c, a, done) => {
      window.__KIVO__.invoke(c, a).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e }));
    }, cmd, args);
  }
  async invoke(cmd, args = {}) {
    const r = await this.call(cmd, args);
    if ('err' in r) throw new Error(`${cmd} failed: ${r.err}`);
    return r.ok;
  }

  // Opens the menu bar by a click on its first menu, then walks it with the given keys
  // ("Right", "Down", "Return", ...): GTK menus take the keyboard while open.
  async chooseMenu(keys) {
    const r = await this.browser.getWindowRect();
    // No --sync: it waits for a motion that never comes when the pointer is there already.
    xdotool('mousemove', r.x + 12, r.y + 12, 'click', 1);
    for (const key of keys) {
      await new Promise((res) => setTimeout(res, 150));
      xdotool('key', key);
    }
  }

  // Without a GPU the window paints the page without compositing, and there a screenshot waits
  // for the next painted frame, which a still page never draws: a one-pixel mark (alpha 1/100)
  // changes every frame while the screenshot is taken.
  async screenshot(name) {
    mkdirSync(artifacts, { recursive: true });
    await this.browser.execute(() => {
      const mark = document.createElement('div');
      mark.id = 'kivo-e2e-paint';
      mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
      document.body.append(mark);
      let n = 0;
      const tick = () => {
        if (!mark.isConnected) return;
        mark.style.opacity = n++ % 2 ? '0.01' : '0.02';
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    try {
      await this.browser.saveScreenshot(join(artifacts, `${name}.png`));
    } finally {
      await this.browser.execute(() => document.getElementById('kivo-e2e-paint')?.remove()).catch(() => {});
    }
  }

  async stop() {
    try { await this.browser.deleteSession(); } catch {}
    await this.driver.stop();
  }
}

class Driver {
  constructor(proc, log) {
    this.proc = proc;
    this.log = log;
    this.exited = new Promise((res) => proc.on('exit', res));
  }
  // Ends the driver, then whatever of its process group is left (the app and WebKit's helper
  // processes), so no scenario leaves processes or open pipes behind.
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.group('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
    await waitFor('the app to end', () => !this.group(0), 5000).catch(() => this.group('SIGKILL'));
    this.proc.stdout.destroy();
    this.proc.stderr.destroy();
  }
  group(signal) {
    try { process.kill(-this.proc.pid, signal); return true; } catch { return false; }
  }
}

// The window loads its start page on its own as well; when the driver's navigation to the same
// address overlaps that load, the driver can answer before its own document has replaced the
// first one. A document is settled once a mark set on it is still there a moment later.
async function settle(browser) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const marked = await browser.execute(() => {
      // The test and benchmark hooks come in a chunk of their own, a moment after the page's script.
      if (document.readyState !== 'complete' || !window.__KIVO__ || !window.__kivoTest?.bench) return false;
      window.__e2eSettled = true;
      return true;
    }).catch(() => false);
    await new Promise((res) => setTimeout(res, 250));
    if (marked && (await browser.execute(() => window.__e2eSettled === true).catch(() => false))) return;
  }
  throw new Error('the start page did not settle');
}

// Starts WebKitWebDriver and the app in the given home, and loads the start page.
export async function startApp(home, { path = '/', args = [], env = {}, binary = defaultBinary } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first (make build)`);
  const display = await ensureDisplay();
  const port = await freePort();
  const log = { text: '' };
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...home.env, DISPLAY: display, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  proc.stdout.on('data', (d) => { log.text += d.toString(); });
  proc.stderr.on('data', (d) => { log.text += d.toString(); });
  const driver = new Driver(proc, log);
  await waitForPort(port, 15000);
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    },
  });
  const app = new App(driver, browser, log);
  await browser.url(`kivo://localhost${path}`);
  await settle(browser);
  return app;
}

/**
 * Runs `fn`; when it fails, keeps a screenshot and the app's stderr under the artifacts as
 * `name`. Unless `endDriver` is false the driver is then ended: the browser may be gone, and
 * ending its WebDriver session could wait for ever.
 */
export async function keepFailure(app, name, fn, { endDriver = true } = {}) {
  try {
    await fn();
  } catch (e) {
    await keepArtifacts(app, name);
    if (endDriver) await app.driver.stop().catch(() => {});
    throw e;
  }
}

/** Keeps a failed scenario's screenshot and the app's stderr in the artifacts folder. */
export async function keepArtifacts(app, name) {
  mkdirSync(artifacts, { recursive: true });
  try { await app.screenshot(`${name}-failed`); } catch {}
  writeFileSync(join(artifacts, `${name}-stderr.txt`), app.stderr());
}

// Runs `body` with a started app; on failure keeps a screenshot and the app's stderr.
export async function withApp(name, body, options = {}) {
  const home = options.home || makeHome();
  let app;
  try {
    app = await startApp(home, options);
    await body(app, home);
  } catch (e) {
    mkdirSync(artifacts, { recursive: true });
    if (app) {
      try { await app.screenshot(`${name}-failed`); } catch {}
      writeFileSync(join(artifacts, `${name}-stderr.txt`), app.stderr());
    }
    throw e;
  } finally {
    if (app) await app.stop();
    if (!options.home) home.cleanup();
  }
}
