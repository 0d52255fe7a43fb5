// The file tree in the real window, measured in the page: opening a folder of 10,000 entries from
// a click until its rows are painted, against the bare `list_dir` round trip for the same folder
// (A B A B); frame gaps while scrolling through those rows, and the time from a click until the
// frame of opening or closing one more folder in a tree with 200 open folders, each against the
// window's idle frames taken in turn and against a plain list of as many rows in the tree's place
// doing the same (what WebKit's painting of that place costs without the tree). Beside each frame
// figure, the on-CPU time of the web process's main thread per step (the kernel's own count, which
// a wait for a core on a loaded machine does not inflate), against the same reference.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { median as pairMedian, pairs, runBench } from './pairs.mjs';

const ENTRIES = Number(process.env.KIVO_BENCH_TREE_ENTRIES || 10_000);

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
const median = (v) => percentile(v, 50);
const fmt = (n) => n.toFixed(2);

/** The page's web process: the one WebKitWebProcess among the descendants of `root`. */
function webProcessOf(root) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/));
  const found = [];
  const walk = (pid) => {
    for (const [child, parent, comm] of rows) {
      if (parent !== pid) continue;
      if (comm.startsWith('WebKitWebProces')) found.push(child);
      walk(child);
    }
  };
  walk(String(root));
  if (found.length !== 1) throw new Error(`expected one web process under ${root}, found ${found.length}`);
  return found[0];
}

/** On-CPU milliseconds of a process's main thread so far (its schedstat, in ns). */
const mainThreadMs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;

/** Prints the main thread's CPU per step of pairs recorded side by side, as `pairs` prints its figures. */
function cpuFigure(label, reference, subject) {
  const ratios = subject.map((s, i) => s / reference[i]);
  console.log(`${label}: median ratio ${fmt(pairMedian(ratios))}x (spread ${fmt(Math.min(...ratios))}–${fmt(Math.max(...ratios))}, ` +
    `${ratios.length} pairs); medians: subject ${fmt(pairMedian(subject))} ms, reference ${fmt(pairMedian(reference))} ms per step`);
}

const home = makeHome('kivo-bench-tree-');
await runBench(home, async (ctx) => {
  const root = join(home.home, 'proj');
  const big = join(root, 'big');
  mkdirSync(big, { recursive: true });
  const names = Array.from({ length: ENTRIES }, (_, i) => `entry-${String(i).padStart(5, '0')}.ts`);
  for (const n of names) writeFileSync(join(big, n), '');
  const firstChild = join(big, names[0]);
  const many = join(root, 'many');
  const folders = Array.from({ length: 200 }, (_, i) => join(many, `f${String(i).padStart(3, '0')}`));
  for (const f of folders) {
    mkdirSync(f, { recursive: true });
    for (let j = 0; j < 5; j++) writeFileSync(join(f, `file${j}.md`), '');
  }
  const extra = join(root, 'one-more');
  mkdirSync(extra);
  for (let j = 0; j < 20; j++) writeFileSync(join(extra, `x${j}.json`), '');

  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  const web = webProcessOf(app.driver.proc.pid);
  /** Runs `measure` and records the main thread's CPU per step of it in `into`. */
  const cpu = (into, steps, measure) => async () => {
    const before = mainThreadMs(web);
    const value = await measure();
    into.push((mainThreadMs(web) - before) / steps);
    return value;
  };
  // Opening 10,000 rows may take longer than the driver's default script time.
  await b.setTimeout({ script: 180000 });
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await waitFor('the tree', () => b.execute((p) => !!document.querySelector(`[data-path="${p}"]`), big));

  // 1. A folder of 10,000 entries: click to painted rows against the bare listing.
  const openRatio = await pairs('open a folder of 10,000 entries vs bare list_dir',
    () => b.executeAsync((p, done) => window.__kivoTest.treeBench.listTimed(p).then(done), big),
    () => b.executeAsync((p, l, done) => window.__kivoTest.treeBench.expandTimed(p, l).then(done), big, firstChild));

  // 2. Scrolling through it (open once more and leave it open): the frame gaps against those of
  // the same window while nothing changes, which on a display painted without compositing are
  // themselves about a 60 Hz frame. Each pair scrolls a further stretch of the folder.
  await b.executeAsync((p, l, done) => window.__kivoTest.treeBench.expandTimed(p, l).then(done), big, firstChild);
  const FRAMES = 48;
  const STEP = 120;
  const idleScroll = [];
  const scrolled = [];
  let stretch = 0;
  const idleFrameCpu = [];
  const scrolledCpu = [];
  await pairs('scrolling 10,000 rows: frame gap p95 vs idle frames',
    cpu(idleFrameCpu, FRAMES, async () => {
      const g = await b.executeAsync((n, done) => window.__kivoTest.treeBench.idleGaps(n).then(done), FRAMES);
      idleScroll.push(...g);
      return percentile(g, 95);
    }),
    cpu(scrolledCpu, FRAMES, async () => {
      const from = stretch++ * FRAMES * STEP;
      const g = await b.executeAsync((px, n, at, done) => window.__kivoTest.treeBench.scrollGaps(px, n, at).then(done), STEP, FRAMES, from);
      scrolled.push(...g);
      return percentile(g, 95);
    }));
  cpuFigure('scrolling 10,000 rows: web main thread CPU per frame vs idle frames', idleFrameCpu, scrolledCpu);
  // The same scrolling of a plain list of 10,000 rows in the tree's place.
  const plainScroll = [];
  const againScroll = [];
  const plainScrollCpu = [];
  const scrollCpu = [];
  let plainStretch = 0;
  await pairs('scrolling 10,000 rows: frame gap p95 vs a plain list of 10,000 rows in its place',
    cpu(plainScrollCpu, FRAMES, async () => {
      const from = plainStretch++ * FRAMES * STEP;
      const g = await b.executeAsync((n, px, f, at, done) => window.__kivoTest.treeBench.plainScrollGaps(n, px, f, at).then(done), ENTRIES + 3, STEP, FRAMES, from);
      plainScroll.push(...g);
      return percentile(g, 95);
    }),
    cpu(scrollCpu, FRAMES, async () => {
      const from = stretch++ * FRAMES * STEP;
      const g = await b.executeAsync((px, n, at, done) => window.__kivoTest.treeBench.scrollGaps(px, n, at).then(done), STEP, FRAMES, from);
      againScroll.push(...g);
      return percentile(g, 95);
    }));
  cpuFigure('scrolling 10,000 rows: web main thread CPU per frame vs the plain list in its place', plainScrollCpu, scrollCpu);
  console.log(`scrolling a plain list of 10,000 rows: frame gap p50 ${fmt(median(plainScroll))} ms, p95 ${fmt(percentile(plainScroll, 95))} ms (${plainScroll.length} frames)`);
  const scrollP95 = percentile(scrolled, 95);
  const idleScrollP95 = percentile(idleScroll, 95);
  console.log(`scrolling 10,000 rows: frame gap p50 ${fmt(median(scrolled))} ms, p95 ${fmt(scrollP95)} ms (${scrolled.length} frames); ` +
    `idle frames p50 ${fmt(median(idleScroll))} ms, p95 ${fmt(idleScrollP95)} ms`);
  await b.execute((p) => window.__kivoTest.treeBench.collapse(p), big);

  // 3. 200 open folders, then one more opened and closed: each click until its frame is painted,
  // against the time from a moment with nothing to do until the next painted frame.
  await b.executeAsync((list, done) => window.__kivoTest.treeBench.expandAll(list).then(done), [many, ...folders]);
  const TOGGLES = 20;
  const idleToggle = [];
  const toggles = [];
  const idleToggleCpu = [];
  const togglesCpu = [];
  await pairs('open/close one more folder among 200 open: p95 vs an idle frame',
    cpu(idleToggleCpu, TOGGLES, async () => {
      const t = await b.executeAsync((n, done) => window.__kivoTest.treeBench.idleTimes(n).then(done), TOGGLES);
      idleToggle.push(...t);
      return percentile(t, 95);
    }),
    cpu(togglesCpu, TOGGLES, async () => {
      const t = await b.executeAsync((p, n, done) => window.__kivoTest.treeBench.toggleTimes(p, n).then(done), extra, TOGGLES);
      toggles.push(...t);
      return percentile(t, 95);
    }));
  cpuFigure('open/close one more folder among 200 open: web main thread CPU per toggle vs an idle frame', idleToggleCpu, togglesCpu);
  // The same against a plain list of as many rows scrolled to its end, 20 rows added and taken away.
  const plainToggle = [];
  const plainToggleCpu = [];
  const toggleCpu = [];
  await pairs('open/close one more folder among 200 open: p95 vs a plain list in its place adding and removing 20 rows',
    cpu(plainToggleCpu, TOGGLES, async () => {
      const t = await b.executeAsync((n, m, k, done) => window.__kivoTest.treeBench.plainToggleTimes(n, m, k).then(done), 3 + folders.length * 6, 20, TOGGLES);
      plainToggle.push(...t);
      return percentile(t, 95);
    }),
    cpu(toggleCpu, TOGGLES, async () => percentile(await b.executeAsync((p, n, done) => window.__kivoTest.treeBench.toggleTimes(p, n).then(done), extra, TOGGLES), 95)));
  cpuFigure('open/close one more folder among 200 open: web main thread CPU per toggle vs the plain list in its place', plainToggleCpu, toggleCpu);
  // The same against the tree's own extent grown and shrunk by 20 rows, nothing else changed:
  // what WebKit paints for that change alone, the floor of a toggle here.
  const extentCpu = [];
  const toggleExtentCpu = [];
  await pairs('open/close one more folder among 200 open: p95 vs the bare change of its extent by 20 rows',
    cpu(extentCpu, TOGGLES, async () => percentile(await b.executeAsync((m, k, done) => window.__kivoTest.treeBench.extentTimes(m, k).then(done), 20, TOGGLES), 95)),
    cpu(toggleExtentCpu, TOGGLES, async () => percentile(await b.executeAsync((p, n, done) => window.__kivoTest.treeBench.toggleTimes(p, n).then(done), extra, TOGGLES), 95)));
  cpuFigure('open/close one more folder among 200 open: web main thread CPU per toggle vs the bare change of its extent', extentCpu, toggleExtentCpu);
  console.log(`a plain list adding and removing 20 rows: p50 ${fmt(median(plainToggle))} ms, p95 ${fmt(percentile(plainToggle, 95))} ms (${plainToggle.length} changes)`);
  const toggleP95 = percentile(toggles, 95);
  const idleToggleP95 = percentile(idleToggle, 95);
  console.log(`open/close one more folder among 200 open: p50 ${fmt(median(toggles))} ms, p95 ${fmt(toggleP95)} ms (${toggles.length} toggles); ` +
    `idle frame p50 ${fmt(median(idleToggle))} ms, p95 ${fmt(idleToggleP95)} ms`);

  // The goal is frames under 16 ms; where the window's idle frames are themselves longer (no
  // compositing), a frame no longer than they are has dropped nothing.
  const withinFrame = (p95, idle) => p95 < 16 || p95 <= idle;
  const goals = [
    ['open ratio ≤ 3', openRatio <= 3],
    [`scroll p95 < 16 ms or ≤ idle p95 (${fmt(idleScrollP95)} ms)`, withinFrame(scrollP95, idleScrollP95)],
    [`toggle p95 < 16 ms or ≤ idle p95 (${fmt(idleToggleP95)} ms)`, withinFrame(toggleP95, idleToggleP95)]
  ];
  return goals;
});
