// A burst of changes on disk in a watched project, in the real window: 10,000 files rewritten
// at once while five of them are open in tabs. Measured in the page: the longest gap between
// animation frames during the burst, against the same window of time with nothing changing
// (the page's own idle rhythm); and how many batches the burst took. Reference and subject
// alternate, A B A B.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { runBench } from './pairs.mjs';

const PAIRS = Number(process.env.KIVO_BENCH_PAIRS || 5);
const FILES = 10_000;
const WINDOW_MS = 3000;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fmt = (n) => n.toFixed(2);

const home = makeHome('kivo-bench-watch-');
await runBench(home, async (ctx) => {
  const root = join(home.home, 'burst');
  const paths = [];
  for (let i = 0; i < FILES; i++) {
    const dir = join(root, `dir${i % 100}`);
    if (i < 100) mkdirSync(dir, { recursive: true });
    paths.push(join(dir, `f${i}.txt`));
    writeFileSync(paths[i], 'start\n');
  }
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  const open = paths.slice(0, 5);
  for (const p of open) await b.executeAsync((x, done) => window.__kivoTest.openFile(x).then(() => done(true)), p);

  const gap = () => b.executeAsync((ms, done) => window.__kivoTest.bench.longestFrameGap(ms).then(done), WINDOW_MS);
  const idle = [];
  const burst = [];
  const batches = [];
  const events = [];
  const reads = [];
  const stats = () => b.execute(() => window.__kivoTest.bench.watchStats());
  for (let round = 0; round < PAIRS; round++) {
    idle.push(await gap());
    const before = await b.execute(() => window.__kivoTest.watchBatches());
    const was = await stats();
    const measuring = gap();
    for (const p of paths) writeFileSync(p, `round ${round}\n`);
    burst.push(await measuring);
    await waitFor('the open tabs refreshed', async () => {
      const texts = await b.execute((ps) => ps.map((p) => window.__kivoTest.text(p)), open);
      return texts.every((t) => t === `round ${round}\n`);
    }, 30000);
    // Every event of the burst taken before counting (the channel may still be delivering).
    let last = -1;
    await waitFor('the burst’s events all taken', async () => {
      const n = (await stats()).events;
      const settled = n === last;
      last = n;
      return settled;
    }, 60000, 500);
    batches.push((await b.execute(() => window.__kivoTest.watchBatches())) - before);
    const now = await stats();
    events.push(now.events - was.events);
    reads.push(now.reads - was.reads);
  }
  const ratios = idle.map((a, i) => burst[i] / a).sort((x, y) => x - y);
  console.log(`longest frame gap, 10,000 files changed vs idle: reference median ${fmt(median(idle))} ms, ` +
    `subject median ${fmt(median(burst))} ms, ratio median ${fmt(median(ratios))} ` +
    `(spread ${fmt(ratios[0])}–${fmt(ratios[ratios.length - 1])}, ${PAIRS} pairs)`);
  console.log(`batches per burst: median ${median(batches)} (${batches.join(', ')}); events taken: ${events.join(', ')}`);
  console.log(`open tabs read again per burst: ${reads.join(', ')} (${open.length} open, each changed once)`);
  console.log(`longest synchronous batch: ${fmt((await stats()).longestApply)} ms`);
  console.log(`${median(burst) <= 50 ? 'met' : 'MISSED'}: longest frame gap during the burst ≤ 50 ms`);
  console.log(`${reads.every((n) => n === open.length) ? 'met' : 'MISSED'}: each open tab read again once per burst`);
});
