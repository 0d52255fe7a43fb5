// The terminal flood benchmarks' page side: in a page with the flood and typing panes of
// flood_panes.mjs, a subject run (`cat` of the listing in the flood pane until its last line is
// parsed) and a reference run (the same text written from memory with `Terminal.write` into an
// emulator of the same size and options, drawn in the pane's place), each with its probes: the
// echo of keys typed into the typing pane, the gaps between animation frames, a 1 ms timer, and
// the web process's resident memory sampled every 200 ms.
import { readFileSync } from 'node:fs';
import { waitFor } from './app.mjs';
import { appGroup, groupProcesses } from './procs.mjs';

export function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
export const median = (v) => percentile(v, 50);
// Spreading a flood's samples into Math.max would pass the engine's argument limit.
export const maxOf = (v) => v.reduce((m, x) => (x > m ? x : m), -Infinity);

/** The pids of the app and its web process, in the app's own process group, by command name. */
export function appPids(app) {
  const rows = groupProcesses(appGroup(app));
  return {
    app: rows.filter((p) => p.comm === 'kivo').map((p) => p.pid),
    web: rows.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid),
  };
}
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

/**
 * Installs the runs in the app's page (`text` is the listing block, `mib` its copies in the flood
 * file) and answers `run(kind)`: 'subject', 'reference' or 'parseOnly' (the reference's emulator
 * never opened), resolving to the page's figures with `rssGrowthMiB`, the web process's peak
 * resident memory over the run less its memory at the start.
 */
export async function floodBench(app, { text, mib, flood, typing }) {
  const pids = appPids(app);
  if (pids.web.length === 0 || pids.app.length === 0) throw new Error(`app processes not found: ${JSON.stringify(pids)}`);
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
      if (screen) {
        ref.open(host);
        // Drawn the way the pane draws: the pane hands its renderer's add-on to WebDriver runs.
        if (paneHost.__kivoCanvas) ref.loadAddon(new paneHost.__kivoCanvas());
      }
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
  }, text, mib, flood.id, typing.id);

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
  return { run, pids };
}

/**
 * The figures of a side's subject runs: keystroke echo (median, p99), the gaps between animation
 * frames (p99, longest; the 1 ms timer's where frames did not tick), and memory growth.
 */
export function floodFigures(runs) {
  const echoes = runs.flatMap((r) => r.echoes);
  const frames = runs.reduce((n, r) => n + r.frames, 0);
  const seconds = runs.reduce((n, r) => n + r.ms, 0) / 1000;
  const ticking = frames > 10 * seconds;
  const gaps = runs.flatMap((r) => (ticking ? r.gaps : r.timerGaps));
  const growth = runs.map((r) => r.rssGrowthMiB);
  return {
    echoMedian: median(echoes),
    echoP99: percentile(echoes, 99),
    gapKind: ticking ? 'animation frame' : '1 ms timer',
    gapP99: percentile(gaps, 99),
    gapLongest: maxOf(gaps),
    growthMedian: median(growth),
    growthWorst: maxOf(growth),
  };
}
