// Two builds of the app side by side on the terminal flood of terminal_page.mjs: the build at
// KIVO_BINARY (the reference) and the one at KIVO_BINARY_B (the subject), both started, each with
// its own home, flood and typing panes; their `cat` floods alternate in pairs, one app at a time,
// so both are measured in the same minutes. Prints the throughput ratio, and for each build the
// keystroke echo in its second pane, its frame gaps and its web process's memory growth.
import { startApp, makeHome } from '../lib/app.mjs';
import { pairs } from './pairs.mjs';
import { floodAndTypingPanes, floodHome } from '../lib/flood_panes.mjs';
import { floodBench, floodFigures } from '../lib/flood_bench.mjs';

const MIB = Number(process.env.KIVO_BENCH_TERM_MIB || 100);
const PAIRS = Number(process.env.KIVO_BENCH_TERM_PAIRS || 5);
const SUBJECT = process.env.KIVO_BINARY_B;
// scripts/bench.sh runs every script in this folder: without a second build there is nothing to compare.
if (!SUBJECT) {
  console.log('two builds on the terminal flood: KIVO_BINARY_B names none to compare, nothing to measure');
  process.exit(0);
}

const sides = [];
try {
  for (const [name, binary] of [['reference', undefined], ['subject', SUBJECT]]) {
    const home = makeHome(`kivo-bench-builds-${name}-`);
    const side = { name, home, runs: [] };
    sides.push(side);
    const { text, root } = floodHome(home, MIB);
    side.app = await startApp(home, { env: { SHELL: '/bin/bash' }, ...(binary ? { binary } : {}) });
    const { flood, typing } = await floodAndTypingPanes(side.app, root);
    side.bench = await floodBench(side.app, { text, mib: MIB, flood, typing });
  }
  for (const side of sides) await side.bench.run('subject'); // warm-up
  const rate = (r) => (MIB * (1 << 20)) / 1e6 / (r.ms / 1000);
  const timed = (side) => async () => {
    const r = await side.bench.run('subject');
    side.runs.push(r);
    return rate(r);
  };
  await pairs(`cat of ${MIB} MiB of listing lines in a pane until parsed, build B vs build A`,
    timed(sides[0]), timed(sides[1]), { count: PAIRS, better: 'higher', unit: 'MB/s' });
  for (const side of sides) {
    const f = floodFigures(side.runs);
    console.log(`  ${side.name === 'reference' ? 'A' : 'B'}: echo median ${f.echoMedian.toFixed(1)} / p99 ${f.echoP99.toFixed(1)} ms; ` +
      `${f.gapKind} gap p99 ${f.gapP99.toFixed(1)} / longest ${f.gapLongest.toFixed(1)} ms; ` +
      `memory growth median ${f.growthMedian.toFixed(1)} / worst ${f.growthWorst.toFixed(1)} MiB; ` +
      `runs ${side.runs.map((r) => `${rate(r).toFixed(1)} MB/s ${r.rssGrowthMiB.toFixed(0)} MiB ${Math.round(r.gaps.reduce((m, g) => Math.max(m, g), 0))} ms`).join(', ')}`);
  }
} finally {
  for (const side of sides) {
    if (side.app) await side.app.stop();
    side.home.cleanup();
  }
}
