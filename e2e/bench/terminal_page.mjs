// Terminals in the page, measured in the real window.
// Throughput: `cat` of a file of `ls -l`-like lines in a terminal pane until the emulator has
// parsed the last byte, against the reference: the same text written from memory with
// `Terminal.write` (no channel) into an emulator of the same size and options, drawn in the
// pane's place while the pane's own is hidden, with the write callbacks' flow control that the
// emulator needs (it throws away what is written beyond 50 MB unparsed); alternating pairs.
// During each flood: the echo of keystrokes typed into a second pane, the longest gap between
// animation frames, and the web process's resident memory. Idle panes: terminal_idle.mjs.
import { readFileSync } from 'node:fs';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { pairs } from './pairs.mjs';
import { appGroup, groupProcesses } from '../lib/procs.mjs';
import { floodAndTypingPanes, floodHome } from '../lib/flood_panes.mjs';

const MIB = Number(process.env.KIVO_BENCH_TERM_MIB || 100);
const PAIRS = Number(process.env.KIVO_BENCH_TERM_PAIRS || 5);

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
const median = (v) => percentile(v, 50);
// Spreading a flood's samples into Math.max would pass the engine's argument limit.
const maxOf = (v) => v.reduce((m, x) => (x > m ? x : m), -Infinity);

/** The pids of the app and its web process, in the app's own process group, by command name. */
function appPids(app) {
  const rows = groupProcesses(appGroup(app));
  return {
    app: rows.filter((p) => p.comm === 'kivo').map((p) => p.pid),
    web: rows.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid),
  };
}
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

const home = makeHome('kivo-bench-term-');
let app;
try {
  const { text, root } = floodHome(home, MIB);

  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const pids = appPids(app);
  if (pids.web.length === 0 || pids.app.length === 0) throw new Error(`app processes not found: ${JSON.stringify(pids)}`);
  const { flood, typing } = await floodAndTypingPanes(app, root);

  // The page's side of a run: the emulators, the frame and echo probes.
  await app.browser.execute((blockText, mib, floodId, typingId) => {
    const term = (id) => document.querySelector(`[data-testid=term-wrap][data-session="${id}"] .terminal-host`).__kivoTerm;
    const b = (window.__bench = { block: blockText, mib, echo: null });
    // When the echo reaches the page: the pane hands its output to the emulator's write.
    const echoing = term(typingId);
    const write = echoing.write.bind(echoing);
    echoing.write = (data, done) => {
      if (b.echo && b.echo.written === undefined && typeof data === 'string' && data.includes(b.echo.ch)) b.echo.written = performance.now();
      return write(data, done);
    };
    b.probe = () => {
      const r = { gaps: [], frames: 0, timerGaps: [], echoes: [], stages: [], done: false };
      let last = performance.now();
      const frame = (t) => {
        r.gaps.push(t - last);
        r.frames++;
        last = t;
        if (!r.done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      // Where the window's frames do not tick, the longest gap of a 1 ms timer shows how long
      // the page's script thread was held.
      let lastTimer = performance.now();
      const timer = () => {
        const now = performance.now();
        r.timerGaps.push(now - lastTimer);
        lastTimer = now;
        if (!r.done) setTimeout(timer, 1);
      };
      setTimeout(timer, 1);
      const echoTerm = term(typingId);
      (async () => {
        let n = 0;
        while (!r.done) {
          const ch = String.fromCharCode(97 + (n++ % 26));
          const e = { ch, t0: performance.now() };
          b.echo = e;
          await new Promise((res) => {
            const sub = echoTerm.onWriteParsed(() => {
              const buf = echoTerm.buffer.active;
              const line = buf.getLine(buf.baseY + buf.cursorY)?.translateToString(true) ?? '';
              if (!line.endsWith(ch)) return;
              sub.dispose();
              e.parsed = performance.now();
              res();
              // The frame that draws it runs the next animation frame's callbacks, and its
              // paint is done by the start of the frame after.
              requestAnimationFrame(() => requestAnimationFrame(() => {
                const at = (t) => performance.timeOrigin + t;
                r.stages.push({ key: at(e.t0), written: at(e.written ?? e.parsed), parsed: at(e.parsed), painted: at(performance.now()) });
              }));
            });
            echoTerm.input(ch, true);
          });
          b.echo = null;
          r.echoes.push(e.parsed - e.t0);
          await new Promise((res) => setTimeout(res, 30));
        }
      })();
      return r;
    };
    // The subject: cat in the pane until the last line has been parsed.
    b.runs = 0;
    b.parseOnly = () => b.reference(false);
    b.subject = () => new Promise((resolve) => {
      const t = term(floodId);
      const mark = `CAT-DONE-${++b.runs}`;
      const r = b.probe();
      let draws = 0;
      const drawn = t.onRender(() => draws++);
      const t0 = performance.now();
      const trace = (on) => window.__KIVO__.invoke('kivo_bench_channel_trace', { on });
      trace(true);
      const sub = t.onWriteParsed(() => {
        const buf = t.buffer.active;
        for (let y = buf.baseY + buf.cursorY; y >= Math.max(0, buf.baseY + buf.cursorY - 3); y--) {
          if (buf.getLine(y)?.translateToString(true) === mark) {
            sub.dispose();
            drawn.dispose();
            r.done = true;
            const ms = performance.now() - t0;
            // A view left above the newest rows draws nothing of the flood, which measures less.
            const following = buf.viewportY === buf.baseY;
            // The last echo's frames come after; then the back end's side of every echo.
            setTimeout(() => trace(false).then((traces) => resolve({ ms, draws, following, gaps: r.gaps, frames: r.frames, timerGaps: r.timerGaps, echoes: r.echoes, stages: r.stages, traces })), 200);
            return;
          }
        }
      });
      window.__kivoTest.type(floodId, `clear; cat ~/listing.txt; echo CAT-''DONE-${b.runs}\r`);
    });
    // The reference: the same text written from memory into an emulator of the same size; with
    // `screen` false the emulator is never opened, so it parses without drawing anything.
    b.reference = (screen = true) => new Promise((resolve) => {
      const pane = term(floodId);
      // In the pane's own place and with its styles, the pane's emulator hidden meanwhile, so
      // both draw the same area over the same card.
      const paneHost = document.querySelector(`[data-testid=term-wrap][data-session="${floodId}"] .terminal-host`);
      const host = document.createElement('div');
      host.className = paneHost.className;
      // The pane's pad is transformed: it places its absolute children.
      const box = paneHost.getBoundingClientRect();
      const pad = paneHost.parentElement.getBoundingClientRect();
      Object.assign(host.style, { position: 'absolute', left: `${box.left - pad.left}px`, top: `${box.top - pad.top}px`, width: `${box.width}px`, height: `${box.height}px` });
      paneHost.after(host);
      paneHost.style.visibility = 'hidden';
      const ref = new pane.constructor({ ...pane.options, cols: pane.cols, rows: pane.rows });
      if (screen) ref.open(host);
      let draws = 0;
      ref.onRender(() => draws++);
      const r = b.probe();
      const t0 = performance.now();
      // At most 1 MiB written and not yet parsed, as the pane keeps it.
      const chunk = 64 << 10;
      const high = 1 << 20;
      let pending = 0;
      let m = 0;
      let at = 0;
      const pump = () => {
        while (pending < high && m < b.mib) {
          const piece = b.block.slice(at, at + chunk);
          pending += piece.length;
          ref.write(piece, () => {
            pending -= piece.length;
            pump();
          });
          at += chunk;
          if (at >= b.block.length) { at = 0; m++; }
        }
        if (m < b.mib || pending > 0 || r.done) return;
        r.done = true;
        ref.write('CAT-DONE\r\n', () => {
          const ms = performance.now() - t0;
          ref.dispose();
          host.remove();
          paneHost.style.visibility = '';
          resolve({ ms, draws, following: true, gaps: r.gaps, frames: r.frames, timerGaps: r.timerGaps, echoes: r.echoes, stages: r.stages });
        });
      };
      pump();
    });
  }, text, MIB, flood.id, typing.id);

  const run = async (kind) => {
    const start = pids.web.reduce((s, p) => s + rssKiB(p), 0);
    const rss = { start, peak: start };
    const sampler = setInterval(() => (rss.peak = Math.max(rss.peak, pids.web.reduce((s, p) => s + rssKiB(p), 0))), 200);
    await app.browser.execute((k) => {
      window.__bench.result = null;
      window.__bench[k]().then((r) => (window.__bench.result = r), (e) => (window.__bench.result = { error: String(e) }));
    }, kind);
    const r = await waitFor(`the ${kind} run`, () => app.browser.execute(() => window.__bench.result), 600000, 250);
    clearInterval(sampler);
    if (r.error) throw new Error(`the ${kind} run failed in the page: ${r.error}`);
    if (!r.following) throw new Error(`the ${kind} run ended with the pane's view above its newest rows`);
    return { ...r, rssGrowthMiB: (rss.peak - rss.start) / 1024 };
  };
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
