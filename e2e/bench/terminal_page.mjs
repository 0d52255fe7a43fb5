// Terminals in the page, measured in the real window.
// Throughput: `cat` of a file of `ls -l`-like lines in a terminal pane until the emulator has
// parsed the last byte, against the reference: the same text written from memory with
// `Terminal.write` (no channel) into an emulator of the same size and options, drawn in the
// pane's place while the pane's own is hidden, with the write callbacks' flow control that the
// emulator needs (it throws away what is written beyond 50 MB unparsed); alternating pairs.
// During each flood: the echo of keystrokes typed into a second pane, the longest gap between
// animation frames, and the web process's resident memory. Idle panes: terminal_idle.mjs.
import { startApp, makeHome } from '../lib/app.mjs';
import { pairs } from './pairs.mjs';
import { floodAndTypingPanes, floodHome } from '../lib/flood_panes.mjs';
import { floodBench, maxOf, median, percentile } from '../lib/flood_bench.mjs';

const MIB = Number(process.env.KIVO_BENCH_TERM_MIB || 100);
const PAIRS = Number(process.env.KIVO_BENCH_TERM_PAIRS || 5);

const home = makeHome('kivo-bench-term-');
let app;
try {
  const { text, root } = floodHome(home, MIB);

  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const { flood, typing } = await floodAndTypingPanes(app, root);

  const { run } = await floodBench(app, { text, mib: MIB, flood, typing });
  await run('reference'); // warm-up of both paths
  await run('subject');
  const runs = { reference: [], subject: [] };
  const rate = (r) => (MIB * (1 << 20)) / 1e6 / (r.ms / 1000);
  const timed = (kind) => async () => {
    const r = await run(kind);
    runs[kind].push(r);
    return rate(r);
  };
  await pairs(`cat of ${MIB} MiB of listing lines in a pane until parsed, vs the same text written from memory (Terminal.write, no channel) into an emulator in the pane's place`,
    timed('reference'), timed('subject'), { count: PAIRS, goal: 0.8, better: 'higher', unit: 'MB/s' });

  // Where the reference's time goes: the emulator's parse alone against parse and drawing.
  runs.parseOnly = [];
  await pairs(`the same text into an emulator that is never opened (parse alone) vs the reference (parse and drawing)`,
    timed('reference'), timed('parseOnly'), { count: PAIRS, better: 'higher', unit: 'MB/s' });

  const subjects = runs.subject;
  const draws = (list) => median(list.map((r) => r.draws / (r.ms / 1000))).toFixed(1);
  console.log(`  the emulator drew ${draws(subjects)} times a second in the pane, ${draws(runs.reference)} written from memory (medians)`);
  const verdict = (met) => (met ? 'met' : 'MISSED');
  const echoes = subjects.flatMap((s) => s.echoes);
  const gaps = subjects.flatMap((s) => s.gaps);
  const echoP99 = percentile(echoes, 99);
  console.log(`  keystroke echo in a second pane during the flood: median ${median(echoes).toFixed(1)} ms, p99 ${echoP99.toFixed(1)} ms (${echoes.length} keys; goal p99 <= 50 ms: ${verdict(echoP99 <= 50)})`);
  // Each echo's stages: the page's times of the key, of the echo reaching the pane's write, of
  // its parse and of the end of the frame that draws it, with the back end's times of its
  // piece: queued by the terminal's reader, sent to the page, and the page done with the batch.
  const stages = subjects.flatMap((s) => s.stages.map((e) => {
    const t = s.traces.find(([, queued]) => queued >= e.key - 1 && queued <= e.written + 1);
    return t && { ...e, queued: t[1], sent: t[2], handled: t[3] };
  })).filter(Boolean);
  const spans = [
    ['key to the back end\'s queue (the key\'s trip, its pty write, the echo read)', 'key', 'queued'],
    ['queued to sent', 'queued', 'sent'],
    ['sent to the pane\'s write', 'sent', 'written'],
    ['written to parsed', 'written', 'parsed'],
    ['parsed to painted', 'parsed', 'painted'],
  ];
  console.log(`  where an echo's time goes, ${stages.length} echoes followed (median / p90 / p99 ms):`);
  for (const [label, from, to] of spans) {
    const d = stages.map((x) => x[to] - x[from]);
    console.log(`    ${label}: ${median(d).toFixed(1)} / ${percentile(d, 90).toFixed(1)} / ${percentile(d, 99).toFixed(1)}`);
  }
  const frames = subjects.reduce((n, s) => n + s.frames, 0);
  const seconds = subjects.reduce((n, s) => n + s.ms, 0) / 1000;
  const timerGaps = subjects.flatMap((s) => s.timerGaps);
  if (frames > 10 * seconds) {
    const worst = maxOf(gaps);
    console.log(`  longest animation-frame gap during the flood: ${worst.toFixed(1)} ms, p99 ${percentile(gaps, 99).toFixed(1)} ms (goal <= 50 ms: ${verdict(worst <= 50)}); written from memory longest ${maxOf(runs.reference.flatMap((r) => r.gaps)).toFixed(1)} ms`);
  } else {
    const worst = maxOf(timerGaps);
    console.log(`  animation frames do not tick in this window (${frames} in ${seconds.toFixed(1)} s); longest 1 ms timer gap instead: ${worst.toFixed(1)} ms, p99 ${percentile(timerGaps, 99).toFixed(1)} ms (goal <= 50 ms: ${verdict(worst <= 50)}); written from memory longest ${maxOf(runs.reference.flatMap((r) => r.timerGaps)).toFixed(1)} ms`);
  }
  const growth = maxOf(subjects.map((s) => s.rssGrowthMiB));
  console.log(`  web process resident memory growth during a flood: worst ${growth.toFixed(1)} MiB (goal < 100 MiB: ${verdict(growth < 100)}); written from memory worst ${maxOf(runs.reference.map((r) => r.rssGrowthMiB)).toFixed(1)} MiB`);
  // The same pairs as the throughput's: a run's growth depends much on what the one before it left
  // committed, so the two sides are compared pair by pair.
  const paired = subjects.map((s, i) => s.rssGrowthMiB - runs.reference[i].rssGrowthMiB).sort((a, b) => a - b);
  console.log(`    per pair: medians subject ${median(subjects.map((s) => s.rssGrowthMiB)).toFixed(1)} MiB, written from memory ${median(runs.reference.slice(0, subjects.length).map((r) => r.rssGrowthMiB)).toFixed(1)} MiB; subject minus written from memory, median ${median(paired).toFixed(1)} MiB (spread ${paired[0].toFixed(1)} to ${paired.at(-1).toFixed(1)})`);

} finally {
  if (app) await app.stop();
  home.cleanup();
}
