// The file tree in the real window, measured in the page: opening a folder of 10,000 entries from
// a click until its rows are painted, against the bare `list_dir` round trip for the same folder
// (A B A B); frame gaps while scrolling through those rows; and frame times of opening and
// closing one more folder in a tree with 200 open folders.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { pairs } from './pairs.mjs';

const ENTRIES = Number(process.env.KIVO_BENCH_TREE_ENTRIES || 10_000);

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
const median = (v) => percentile(v, 50);
const fmt = (n) => n.toFixed(2);

const home = makeHome('kivo-bench-tree-');
let app;
let failed = false;
try {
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

  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const b = app.browser;
  // Opening 10,000 rows may take longer than the driver's default script time.
  await b.setTimeout({ script: 180000 });
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await waitFor('the tree', () => b.execute((p) => !!document.querySelector(`[data-path="${p}"]`), big));

  // 1. A folder of 10,000 entries: click to painted rows against the bare listing.
  const openRatio = await pairs('open a folder of 10,000 entries vs bare list_dir',
    () => b.executeAsync((p, done) => window.__kivoTest.treeBench.listTimed(p).then(done), big),
    () => b.executeAsync((p, l, done) => window.__kivoTest.treeBench.expandTimed(p, l).then(done), big, firstChild));

  // 2. Scrolling through it (open once more and leave it open).
  await b.executeAsync((p, l, done) => window.__kivoTest.treeBench.expandTimed(p, l).then(done), big, firstChild);
  const gaps = await b.executeAsync((done) => window.__kivoTest.treeBench.scrollGaps(120, 240).then(done));
  const scrollP95 = percentile(gaps, 95);
  console.log(`scrolling 10,000 rows: frame gap p50 ${fmt(median(gaps))} ms, p95 ${fmt(scrollP95)} ms (${gaps.length} frames; goal p95 < 16)`);
  await b.execute((p) => window.__kivoTest.treeBench.collapse(p), big);

  // 3. 200 open folders, then one more opened and closed.
  await b.executeAsync((list, done) => window.__kivoTest.treeBench.expandAll(list).then(done), [many, ...folders]);
  const toggles = await b.executeAsync((p, done) => window.__kivoTest.treeBench.toggleTimes(p, 40).then(done), extra);
  const toggleP95 = percentile(toggles, 95);
  console.log(`open/close one more folder among 200 open: p50 ${fmt(median(toggles))} ms, p95 ${fmt(toggleP95)} ms (${toggles.length} toggles; goal p95 < 16)`);

  const goals = [
    ['open ratio ≤ 3', openRatio <= 3],
    ['scroll p95 < 16 ms', scrollP95 < 16],
    ['toggle p95 < 16 ms', toggleP95 < 16]
  ];
  for (const [name, ok] of goals) console.log(`${ok ? 'met' : 'MISSED'}: ${name}`);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (app) await app.stop();
  home.cleanup();
}
process.exit(failed ? 1 : 0);
