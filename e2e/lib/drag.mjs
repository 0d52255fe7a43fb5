// Files dragged in from another program with real X input: a small GTK window offers files as a
// file manager does (e2e/fixtures/drag_source.c, built by the scenario), and xdotool drags them
// onto the window with the mouse.
import { execFileSync, spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { waitFor, xdotool } from './app.mjs';

const fixture = resolve(import.meta.dirname, '..', 'fixtures', 'drag_source.c');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export function buildSource(dir) {
  const out = join(dir, 'drag_source');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0']).toString().trim().split(/\s+/);
  execFileSync('cc', ['-o', out, fixture, ...flags]);
  return out;
}

/** Starts the drag source at a screen position with the files; resolves once its window shows. */
export async function startSource(binary, x, y, files) {
  const proc = spawn(binary, [String(x), String(y), ...files], {
    env: { ...process.env, DISPLAY: process.env.KIVO_E2E_DISPLAY },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await waitFor('the drag source window', () => out.includes('ready'));
  return proc;
}

/** Where the page's (0, 0) lies on the screen: the pointer's screen and page positions compared. */
export async function pageOrigin(app) {
  await app.browser.execute(() => {
    window.addEventListener('mousemove', (e) => (window.__lastMove = { x: e.clientX, y: e.clientY }), { capture: true });
  });
  const win = await app.browser.getWindowRect();
  const sx = win.x + 400;
  const sy = win.y + 300;
  xdotool('mousemove', sx, sy);
  xdotool('mousemove', sx + 1, sy + 1);
  const page = await waitFor('a pointer move in the page', () => app.browser.execute(() => window.__lastMove));
  return { x: sx + 1 - page.x, y: sy + 1 - page.y };
}

/**
 * Drags from the source window's middle to a point on the screen, in small steps; `beforeRelease`
 * runs while the pointer still holds the drag over the target.
 */
export async function drag(from, to, { beforeRelease = null } = {}) {
  xdotool('mousemove', from.x, from.y);
  await pause(100);
  xdotool('mousedown', 1);
  for (let i = 1; i <= 12; i++) {
    xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / 12), Math.round(from.y + ((to.y - from.y) * i) / 12));
    await pause(40);
  }
  xdotool('mousemove', to.x + 2, to.y + 2);
  await pause(150);
  xdotool('mousemove', to.x, to.y);
  await pause(150);
  try {
    if (beforeRelease) await beforeRelease();
  } finally {
    xdotool('mouseup', 1);
  }
}

export async function centreOf(app, origin, selector) {
  const r = await app.browser.execute((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, selector);
  return { x: Math.round(origin.x + r.x), y: Math.round(origin.y + r.y) };
}
