// The stored session, measured in the real window.
// Start-up with the largest session the limits allow (32 projects, 40 tabs with drafts, 64
// terminals with 240,000 bytes of history each) against a start with no stored session, until
// the first frame at which the restore has ended and the terminal and tab on screen hold their
// history and draft is painted; alternating, each start with a fresh home, timed two ways:
// - from the process's spawn, without WebDriver, until the page's line "frontend usable" for that
//   frame is on the app's standard error: what a person waits through from the launch (the
//   process, GTK, the web view and the page's process come before the page's clock starts). The
//   goal (at most 1.5x) is judged on this one;
// - on the page's clock from its navigation, under WebDriver, by the page's own note of that
//   frame's animation frame (`window.__kivoStartedFrame`), with the restore's steps.
// What the restore of the terminals not shown costs the page afterwards: the gaps of a 1 ms timer
// over 50 ms until every terminal holds its history (goals: every history back within 2 s, and no
// gap over 50 ms, so the window answers while the rest comes back behind it).
// An automatic save of that session: the longest gap between animation frames while it runs,
// against the same span of frames with no save (goal: no gap above 50 ms).
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, makeHome, startApp, waitFor } from '../lib/app.mjs';
import { ensureDisplay } from '../lib/display.mjs';
import { pairs } from './pairs.mjs';

const PAIRS = Number(process.env.KIVO_BENCH_SESSION_PAIRS || 5);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const spread = (v) => [Math.min(...v), Math.max(...v)];
const fmt = (n) => n.toFixed(2);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// A terminal's scroll-back of listing lines, just under the stored limit.
function history(seed) {
  let text = '';
  for (let i = 0; text.length < 240_000 - 120; i++) text += `-rw-r--r-- 1 user staff ${(i * 7919 + seed) % 99999} Dec 15 18:00 file-${i}.txt\n`;
  return text;
}
const histories = Array.from({ length: 64 }, (_, s) => history(s));

function largestSession(home) {
  const projects = [];
  const tabs = [];
  const sessions = [];
  for (let p = 0; p < 32; p++) {
    const root = join(home.home, `project-${p}`);
    mkdirSync(root);
    projects.push(root);
  }
  for (let t = 0; t < 40; t++) {
    const path = join(projects[t % 32], `file-${t}.ts`);
    writeFileSync(path, `export const value${t} = ${t};\n`);
    tabs.push({ path, draft: `export const value${t} = ${t};\n${'// an unsaved line of the draft\n'.repeat(2000)}` });
  }
  for (let s = 0; s < 64; s++) {
    sessions.push({ projectRoot: projects[s % 32], name: `shell ${s}`, cwd: null, agent: null, agentSessionId: null, history: histories[s], active: s < 32 });
  }
  const payload = { version: 1, savedAt: Date.now(), projects, activeProject: projects[0], tabs, activeTab: tabs[0].path, sessions,
    layout: { sidebarWidth: 248, termHeight: 280, termVisible: true, editorCollapsed: false } };
  const data = join(home.env.XDG_DATA_HOME, 'com.brenhol.kivo');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, 'session.json'), JSON.stringify(payload), { mode: 0o600 });
}

/** A fresh home of one kind: with the largest session, or with nothing stored. */
function freshHome(kind) {
  const home = makeHome(`kivo-bench-session-${kind}-`);
  if (kind === 'large') largestSession(home);
  return home;
}

/** Each restore step's start and length on the page's timeline, over the large starts. */
const restoreSteps = {};

/** One start: page time until restored and painted. */
async function timedStart(home, steps = null) {
  const app = await startApp(home);
  try {
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest), 60000);
    // The page itself looks at every frame from the end of its start-up sequence and notes the
    // first at which the terminal and tab on screen hold their history and draft: a check sent
    // from here runs only once the driver reaches the page, for a start with no stored session
    // well after its first usable frame, and after a restore once the first pane in the
    // background has mounted.
    await waitFor('the restore', () => app.browser.execute(() => window.__kivoStartedFrame ?? false), 180000, 20);
    const [done, marks] = await app.browser.execute(() => [
      window.__kivoStartedFrame,
      performance.getEntriesByType('measure').filter((m) => m.name.startsWith('kivo-restore-')).map((m) => [m.name, m.startTime, m.duration])
    ]);
    if (steps) for (const [name, start, duration] of marks) (steps[name] ??= []).push([start, duration]);
    return done;
  } finally {
    await app.stop();
  }
}

/**
 * One start without WebDriver: ms from the spawn until the page's "frontend usable" line is on
 * its standard error, and that line's page times ("started 640, frame 797, painted 812 ms").
 */
function spawnedStart(home, display) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const proc = spawn(binary, [], { env: { PATH: process.env.PATH, DISPLAY: display, SHELL: '/bin/bash', ...home.env }, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let ended = false;
    const end = (error, value) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      try { process.kill(-proc.pid, 'SIGKILL'); } catch {}
      const settle = () => (error ? reject(error) : resolve(value));
      if (proc.exitCode !== null || proc.signalCode !== null) settle();
      else proc.once('exit', settle);
    };
    const timer = setTimeout(() => end(new Error(`no "frontend usable" line within 180 s:\n${err.slice(-2000)}`)), 180000);
    proc.stderr.on('data', (d) => {
      err += d.toString();
      const at = err.indexOf('frontend usable (');
      const eol = at === -1 ? -1 : err.indexOf('\n', at);
      if (eol === -1) return;
      const ms = performance.now() - t0;
      const times = Object.fromEntries([...err.slice(at, eol).matchAll(/(\w+) (\d+)/g)].map((m) => [m[1], Number(m[2])]));
      end(null, { ms, times });
    });
    proc.on('error', (e) => end(e));
  });
}

let app;
let large = null;
try {
  const display = await ensureDisplay();
  // From the spawn: the figure the goal is judged on.
  const spawned = { empty: [], large: [] };
  const startFrom = async (kind) => {
    const home = freshHome(kind);
    try {
      const r = await spawnedStart(home, display);
      spawned[kind].push(r);
      return r.ms;
    } finally {
      home.cleanup();
    }
  };
  // Warm-up of both: the first start reads every library from disk.
  await startFrom('empty');
  await startFrom('large');
  spawned.empty.length = 0;
  spawned.large.length = 0;
  console.log(`(load average ${load()})`);
  const fromSpawn = await pairs('start-up from the spawn until the first usable frame is painted, largest stored session vs no stored session (reference), fresh home each start',
    () => startFrom('empty'), () => startFrom('large'), { count: PAIRS, goal: 1.5 });
  // The same starts on the page's clock: what the spawn figure adds is the fixed start before the page.
  const painted = (kind) => spawned[kind].map((r) => r.times.painted);
  const paintedRatios = painted('large').map((p, i) => p / painted('empty')[i]);
  console.log(`  the same starts on the page's clock, usable frame painted: largest ${fmt(median(painted('large')))} ms, no session ${fmt(median(painted('empty')))} ms; ` +
    `ratio median ${fmt(median(paintedRatios))}x, spread ${spread(paintedRatios).map(fmt).join('..')}x; ` +
    `before the page's clock (spawn to navigation, with the line's way out): ${fmt(median(spawned.empty.map((r) => r.ms - r.times.painted)))} ms (no session), ` +
    `${fmt(median(spawned.large.map((r) => r.ms - r.times.painted)))} ms (largest)`);
  console.log(`(load average ${load()})`);

  // On the page's clock under WebDriver, with the restore's steps.
  const ref = [];
  const sub = [];
  for (let i = 0; i < PAIRS; i++) {
    for (const kind of i % 2 === 0 ? ['empty', 'large'] : ['large', 'empty']) {
      const home = freshHome(kind);
      try {
        if (kind === 'empty') ref.push(await timedStart(home));
        else sub.push(await timedStart(home, restoreSteps));
      } finally {
        home.cleanup();
      }
    }
  }
  const ratios = sub.map((s, i) => s / ref[i]);
  console.log(`start-up on the page's clock (usable frame's animation frame, under WebDriver), no stored session (reference): median ${fmt(median(ref))} ms`);
  console.log(`start-up on the page's clock, largest stored session: median ${fmt(median(sub))} ms`);
  for (const [name, runs] of Object.entries(restoreSteps)) {
    console.log(`  ${name.replace('kivo-restore-', 'restore ')}: from ${fmt(median(runs.map((r) => r[0])))} ms, ${fmt(median(runs.map((r) => r[1])))} ms long (medians)`);
  }
  const r = median(ratios);
  console.log(`start-up ratio on the page's clock: median ${fmt(r)}x, spread ${spread(ratios).map(fmt).join('..')}x over ${PAIRS} pairs`);
  console.log(`start-up goal (<= 1.5x) is judged from the spawn: ${fromSpawn <= 1.5 ? 'met' : 'MISSED'} (${fmt(fromSpawn)}x)`);

  // The background restore and the saves, in a fresh home with the largest session.
  large = freshHome('large');
  // Frame gaps of the page with the large session restored: an idle span, then a save.
  app = await startApp(large);
  // A save of this session on a loaded machine may take longer than the driver's default 30 s.
  await app.browser.setTimeout({ script: 300000 });
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest), 60000);
  // Every save's steps, kept here: the page keeps only the last measure of each.
  await app.browser.execute(() => {
    window.__benchSteps = [];
    new PerformanceObserver((list) => {
      for (const m of list.getEntries()) if (m.name.startsWith('kivo-save-')) window.__benchSteps.push({ name: m.name, start: m.startTime, end: m.startTime + m.duration });
    }).observe({ type: 'measure' });
  });
  // What the restore of the terminals not shown costs the page: the longest gaps of a 1 ms timer
  // from the time the page's hooks are there until every terminal holds its history.
  await app.browser.execute(() => {
    const bench = (window.__benchRestore = { from: performance.now(), gaps: [], last: performance.now(), end: null });
    const timer = setInterval(() => {
      const now = performance.now();
      if (now - bench.last > 50) bench.gaps.push([bench.last - bench.from, now - bench.last]);
      bench.last = now;
      const s = window.__kivoTest.started();
      if (s.at !== null && s.pending === 0) {
        bench.end = now - bench.from;
        clearInterval(timer);
      }
    }, 1);
  });
  // Every terminal holds its history before the save is measured: the restore's own work in the
  // background is not the save's.
  await waitFor('the restore', () => app.browser.execute(() => window.__benchRestore.end !== null), 180000);
  const background = await app.browser.execute(() => window.__benchRestore);
  const held = background.gaps.map((g) => g[1]);
  console.log(`(load average ${load()})`);
  console.log(`restore until every terminal holds its history: ${fmt(background.end)} ms; timer gaps over 50 ms: ${held.length}, ` +
    `${fmt(held.reduce((a, b) => a + b, 0))} ms in all, longest ${fmt(Math.max(0, ...held))} ms, median ${fmt(held.length ? median(held) : 0)} ms ` +
    `(goals: within 2000 ms ${background.end <= 2000 ? 'met' : 'MISSED'}; no gap over 50 ms ${held.length === 0 ? 'met' : 'MISSED'})`);
  // Where the window's frames do not tick (no compositor), the longest gap of a 1 ms timer shows
  // how long the page's thread was held instead.
  const gaps = (save) =>
    app.browser.executeAsync((withSave, done) => {
      let last = performance.now();
      let worst = 0;
      let frames = 0;
      let running = true;
      let worstAt = 0;
      const frame = (t) => {
        frames++;
        if (t - last > worst) worstAt = t;
        worst = Math.max(worst, t - last);
        last = t;
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame((t) => {
        last = t;
        requestAnimationFrame(frame);
      });
      let tick = performance.now();
      let timerWorst = 0;
      let timerWorstAt = 0;
      const timer = setInterval(() => {
        const now = performance.now();
        if (now - tick > timerWorst) timerWorstAt = now;
        timerWorst = Math.max(timerWorst, now - tick);
        tick = now;
      }, 1);
      const t0 = performance.now();
      const work = withSave ? window.__kivoTest.saveSession() : new Promise((r) => setTimeout(() => r(true), 400));
      work.then((ok) => {
        const spent = performance.now() - t0;
        setTimeout(() => {
          running = false;
          clearInterval(timer);
          // The save's steps on the page's timeline, to name the one the worst gap fell in.
          const steps = window.__benchSteps.filter((m) => m.end >= t0);
          done({ worst, worstAt, frames, timerWorst, timerWorstAt, spent, ok, steps });
        }, 50);
      });
    }, save);
  // The first save after the restore reads every terminal afresh; an automatic one may be on its
  // way already (it waited for the histories), and this one then runs with or after it.
  const first = await gaps(true);
  if (!first.ok) throw new Error('the first save stored nothing');
  const idle = [];
  const saving = [];
  for (let i = 0; i < PAIRS; i++) {
    idle.push(await gaps(false));
    const s = await gaps(true);
    if (!s.ok) throw new Error('the save stored nothing');
    saving.push(s);
  }
  const ticking = saving.every((s) => s.frames > 10 * (s.spent / 1000));
  const pick = (r) => (ticking ? r.worst : r.timerWorst);
  const what = ticking ? 'animation-frame gap' : 'longest 1 ms timer gap (frames do not tick in this window)';
  console.log(`save of the largest session: median ${fmt(median(saving.map((s) => s.spent)))} ms`);
  console.log(`${what}, idle span (reference): median ${fmt(median(idle.map(pick)))} ms`);
  const during = [pick(first), ...saving.map(pick)];
  console.log(`${what} during the first save after the restore: ${fmt(pick(first))} ms (${fmt(first.spent)} ms)`);
  // Which step of the save each run's worst gap ended in (the gap's end is when the page got free).
  for (const s of [first, ...saving]) {
    const at = ticking ? s.worstAt : s.timerWorstAt;
    const gap = pick(s);
    const inside = s.steps.filter((m) => m.start <= at && at - gap <= m.end).map((m) => m.name.replace('kivo-save-', ''));
    const spans = s.steps.map((m) => `${m.name.replace('kivo-save-', '')} ${fmt(m.end - m.start)}`).join(', ');
    console.log(`  save ${fmt(s.spent)} ms (${spans}); worst gap ${fmt(gap)} ms in: ${inside.join('+') || 'none of the steps'}`);
  }
  console.log(`${what} during an automatic save: median ${fmt(median(during))} ms, worst ${fmt(Math.max(...during))} ms (goal: none above 50 ms): ${Math.max(...during) <= 50 ? 'met' : 'MISSED'}`);
  const gapRatios = saving.map((s, i) => pick(s) / Math.max(1, pick(idle[i])));
  console.log(`gap ratio save/idle: median ${fmt(median(gapRatios))}x, spread ${spread(gapRatios).map(fmt).join('..')}x over ${PAIRS} pairs`);
} finally {
  if (app) await app.stop();
  large?.cleanup();
}
