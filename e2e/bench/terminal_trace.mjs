// What runs in the page during a terminal flood's long frame gaps, a trace rather than a figure
// with a goal: `cat` of a listing in a pane (keys typed into a second pane meanwhile, as the
// terminal page benchmark does), with the page's script entry points timed: the emulators' parse
// slices, their row rebuilds and viewport updates, the flood pane's writes, the animation frames,
// a 1 ms timer (where it keeps ticking, the page's thread was free) and the page's changes outside
// the emulators' rows. Each gap over 50 ms is printed with what covered it. KIVO_TRACE_GC=1 adds
// the script engine's collections (from its own log), KIVO_TRACE_PERF=1 the web process main
// thread's samples in each gap (by library and symbol; perf must be installed). Each run also
// gives the web process main thread's share of a core and its page faults (fresh memory touched),
// its time on a CPU, waiting for one and asleep over the run and in each gap,
// and with KIVO_TRACE_GC what the collections found: the heap before and after each, and how much
// the engine let be allocated between two (the memory a flood's garbage reaches).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { appGroup, groupProcesses } from '../lib/procs.mjs';
import { floodAndTypingPanes, floodHome } from '../lib/flood_panes.mjs';

const MIB = Number(process.env.KIVO_BENCH_TERM_MIB || 30);
const RUNS = Number(process.env.KIVO_BENCH_TRACE_RUNS || 2);

const home = makeHome('kivo-bench-trace-');
let app;
try {
  const { text, root } = floodHome(home, MIB);

  const gcLines = [];
  app = await startApp(home, { env: { SHELL: '/bin/bash', ...(process.env.KIVO_TRACE_GC ? { JSC_logGC: '1' } : {}) } });
  // The app's stderr, read as it grows: each whole GC line with the time it arrived.
  let seen = 0;
  const gcPoll = setInterval(() => {
    const now = Date.now();
    const text = app.stderr();
    const end = text.lastIndexOf('\n') + 1;
    if (end <= seen) return;
    for (const line of text.slice(seen, end).split('\n')) if (/GC/.test(line)) gcLines.push([now, line]);
    seen = end;
  }, 5);
  const { flood, typing } = await floodAndTypingPanes(app, root);

  await app.browser.execute((floodId, typingId, css) => {
    const term = (id) => document.querySelector(`[data-testid=term-wrap][data-session="${id}"] .terminal-host`).__kivoTerm;
    const tr = (window.__trace = { ev: [], writes: [], frames: [], after: [], on: false });
    // The emulator's own methods (xterm.js 5.5): a version without them says so instead of tracing less.
    const timed = (obj, name, kind) => {
      const f = obj?.[name];
      if (typeof f !== 'function') throw new Error(`the emulator has no ${name} to time (${kind})`);
      obj[name] = function (...a) {
        const s = performance.now();
        try {
          return f.apply(this, a);
        } finally {
          if (tr.on) tr.ev.push([kind, s, performance.now()]);
        }
      };
    };
    for (const [id, who] of [[floodId, 'flood'], [typingId, 'echo']]) {
      const t = term(id);
      timed(t._core._writeBuffer, '_innerWrite', `parse-${who}`);
      timed(t._core._renderService, '_renderRows', `rows-${who}`);
      if (t._core.viewport) timed(t._core.viewport, '_innerRefresh', `viewport-${who}`);
      const write = t.write.bind(t);
      t.write = (data, done) => {
        if (tr.on) tr.writes.push([who, performance.now(), data.length]);
        return write(data, done);
      };
    }
    // Changes to the page outside the emulators' rows while the flood runs: each can have the
    // page laid out and painted beyond the terminal.
    tr.mutations = new Map();
    const describe = (n) => {
      const el = n.nodeType === 1 ? n : n.parentElement;
      if (!el) return '?';
      const path = [];
      for (let e = el; e && e !== document.body && path.length < 4; e = e.parentElement) path.push(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).slice(0, 2).join('.') : ''));
      return path.join(' < ');
    };
    new MutationObserver((list) => {
      if (!tr.on) return;
      for (const m of list) {
        const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        if (el?.closest('.xterm-rows')) continue;
        const key = `${m.type}${m.attributeName ? ' ' + m.attributeName : ''} ${describe(m.target)}`;
        tr.mutations.set(key, (tr.mutations.get(key) ?? 0) + 1);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    tr.start = () => {
      tr.on = true;
      tr.mutations.clear();
      const frame = (t) => {
        const s = performance.now();
        tr.frames.push([t, s]);
        // A timer set in the frame runs once the frame's style, layout and paint are done.
        setTimeout(() => tr.on && tr.after.push([s, performance.now()]));
        if (tr.on) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      // A 1 ms timer: where it keeps firing in a gap, the page's thread was free meanwhile.
      tr.ticks = [];
      const tick = () => {
        tr.ticks.push(performance.now());
        if (tr.on) setTimeout(tick, 1);
      };
      setTimeout(tick, 1);
      let n = 0;
      const echoTerm = term(typingId);
      (async () => {
        while (tr.on) {
          const ch = String.fromCharCode(97 + (n++ % 26));
          const t0 = performance.now();
          await new Promise((res) => {
            const sub = echoTerm.onWriteParsed(() => {
              const b = echoTerm.buffer.active;
              const line = b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? '';
              if (!line.endsWith(ch)) return;
              sub.dispose();
              tr.ev.push(['echo', t0, performance.now()]);
              res();
            });
            echoTerm.input(ch, true);
          });
          await new Promise((res) => setTimeout(res, 30));
        }
      })();
    };
    tr.run = (n) => new Promise((resolve) => {
      const t = term(floodId);
      const mark = `CAT-DONE-${n}`;
      tr.ev = [];
      tr.writes = [];
      tr.frames = [];
      tr.after = [];
      tr.start();
      const t0 = performance.now();
      const sub = t.onWriteParsed(() => {
        const b = t.buffer.active;
        for (let y = b.baseY + b.cursorY; y >= Math.max(0, b.baseY + b.cursorY - 3); y--) {
          if (b.getLine(y)?.translateToString(true) === mark) {
            sub.dispose();
            const ms = performance.now() - t0;
            setTimeout(() => {
              tr.on = false;
              resolve({ mutations: [...tr.mutations].sort((a, b) => b[1] - a[1]).slice(0, 15), ticks: tr.ticks, ms, origin: performance.timeOrigin, ev: tr.ev, writes: tr.writes, frames: tr.frames, after: tr.after });
            }, 100);
            return;
          }
        }
      });
      window.__kivoTest.type(floodId, `clear; cat ~/listing.txt; echo CAT-''DONE-${n}\r`);
    });
    if (css) {
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
    }
  }, flood.id, typing.id, process.env.KIVO_TRACE_CSS || '');

  const webPid = groupProcesses(appGroup(app)).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
  // The main thread's CPU time (ms) and minor page faults, from /proc.
  const mainThread = () => {
    const f = readFileSync(`/proc/${webPid}/task/${webPid}/stat`, 'utf8');
    const x = f.slice(f.lastIndexOf(')') + 2).split(' ');
    return { cpu: (Number(x[11]) + Number(x[12])) * 10, faults: Number(x[7]) };
  };
  // The main thread's scheduler figures (ns on a CPU, ns runnable but waiting for one), sampled
  // every few ms with the wall clock: in a gap, what was neither is time the thread slept,
  // waiting for work or for another process, which no load on the machine explains.
  const schedstat = () => readFileSync(`/proc/${webPid}/task/${webPid}/schedstat`, 'utf8').split(' ').map(Number);
  const sched = [];
  const schedPoll = webPid ? setInterval(() => {
    const [cpu, wait] = schedstat();
    sched.push([Date.now(), cpu / 1e6, wait / 1e6]);
  }, 2) : null;
  /** On a CPU, waiting for one and asleep (ms) from the samples around [from, to] (epoch ms). */
  const schedIn = (from, to) => {
    const a = sched.findLast((x) => x[0] <= from) ?? sched.find((x) => x[0] >= from);
    const b = sched.find((x) => x[0] >= to) ?? sched.at(-1);
    if (!a || !b || b[0] <= a[0]) return null;
    const cpu = b[1] - a[1];
    const wait = b[2] - a[2];
    // The samples' own clock steps can make the rest come out a little below zero.
    return { span: b[0] - a[0], cpu, wait, asleep: Math.max(0, b[0] - a[0] - cpu - wait) };
  };
  for (let n = 1; n <= RUNS; n++) {
    gcLines.length = 0;
    sched.length = 0;
    const threadBefore = webPid ? mainThread() : null;
    // With KIVO_TRACE_PERF: the web process's main thread sampled, stamped with the wall clock.
    const perf = process.env.KIVO_TRACE_PERF && webPid
      ? spawn('perf', ['record', '-F', '2000', '-k', 'CLOCK_REALTIME', '-t', String(webPid), '-o', '/tmp/kivo-trace-perf.data'], { stdio: 'ignore' })
      : null;
    await app.browser.execute((k) => {
      window.__trace.result = null;
      window.__trace.run(k).then((r) => (window.__trace.result = r));
    }, n);
    const r = await waitFor('the run', () => app.browser.execute(() => window.__trace.result), 600000, 250);
    const threadAfter = webPid ? mainThread() : null;
    let samples = [];
    if (perf) {
      perf.kill('SIGINT');
      await new Promise((res) => perf.on('exit', res));
      const out = execFileSync('perf', ['script', '-i', '/tmp/kivo-trace-perf.data', '-F', 'time,ip,sym,dso', '--ns'], { maxBuffer: 1 << 28 }).toString();
      samples = out.split('\n').map((l) => /^\s*(\d+\.\d+):\s+\S+\s+(.*)$/.exec(l) || /^\s*(\d+\.\d+):\s*(.*)$/.exec(l)).filter(Boolean).map((m) => [Number(m[1]) * 1000, m[2].trim()]);
      console.log(`  perf: ${samples.length} samples; first ${samples[0]?.[1]}`);
    }
    const gaps = [];
    for (let i = 1; i < r.frames.length; i++) gaps.push([r.frames[i - 1][1], r.frames[i][0], r.frames[i][0] - r.frames[i - 1][1]]);
    const long = gaps.filter((g) => g[2] > 50).sort((a, b) => b[2] - a[2]);
    const sizes = r.writes.filter((w) => w[0] === 'flood').map((w) => w[2]);
    console.log(`run ${n}: ${(MIB * 1.048576 / (r.ms / 1000)).toFixed(1)} MB/s, ${r.frames.length} frames, ${long.length} gaps over 50 ms, flood writes ${sizes.length} (median ${sizes.sort((a, b) => a - b)[sizes.length >> 1]} chars)`);
    const kinds = {};
    for (const [k, s, e] of r.ev) (kinds[k] ??= []).push(e - s);
    for (const [k, d] of Object.entries(kinds)) {
      d.sort((a, b) => a - b);
      console.log(`  ${k}: ${d.length} calls, median ${d[d.length >> 1].toFixed(1)} ms, p99 ${d[Math.floor(d.length * 0.99)].toFixed(1)}, max ${d[d.length - 1].toFixed(1)}, total ${d.reduce((a, b) => a + b, 0).toFixed(0)} ms`);
    }
    // After each frame's callbacks: the time to a timer it set.
    // Only where nothing timed began in between: the frame's own rendering and whatever untimed ran.
    const after = r.after.filter(([s, at]) => !r.ev.some(([k, b]) => k !== 'echo' && b >= s && b < at)).map(([s, at]) => at - s).sort((a, b) => a - b);
    if (after.length) console.log(`  frame callback to a timer it set: median ${after[after.length >> 1].toFixed(1)} ms, p99 ${after[Math.floor(after.length * 0.99)].toFixed(1)}, max ${after[after.length - 1].toFixed(1)}`);
    for (const [k, n] of r.mutations) console.log(`  mutation x${n}: ${k}`);
    // The wall time includes the 100 ms after the last byte that the page's run waits.
    if (threadBefore && threadAfter) console.log(`  web main thread: ${((threadAfter.cpu - threadBefore.cpu) / (r.ms + 100) * 100).toFixed(0)}% of a core, ${((threadAfter.faults - threadBefore.faults) / MIB).toFixed(0)} page faults a MiB`);
    const whole = schedIn(sched[0]?.[0] ?? 0, sched.at(-1)?.[0] ?? 0);
    if (whole) console.log(`  web main thread over the run: on a CPU ${(whole.cpu / whole.span * 100).toFixed(0)}%, runnable and waiting for a CPU ${(whole.wait / whole.span * 100).toFixed(0)}%, asleep ${(whole.asleep / whole.span * 100).toFixed(0)}%`);
    if (gcLines.length) {
      // The engine's log (JavaScriptCore's logGC): "START <kind> <heap>kb => <scope>", a summary
      // ending "=> <heap after>kb", and "bytes allocated this cycle: N exceed bytes allowed: M".
      const starts = gcLines.map(([, l]) => /START \w ([\d.]+)kb => (\w+)Collection/.exec(l)).filter(Boolean);
      const ends = gcLines.map(([, l]) => / => ([\d.]+)kb, p=([\d.]+)ms/.exec(l)).filter(Boolean);
      const asked = gcLines.map(([, l]) => /this cycle: (\d+) exceed bytes allowed: (\d+)/.exec(l)).filter(Boolean);
      const mib = (kb) => (Number(kb) / 1024).toFixed(0);
      console.log(`  GC: ${starts.length} collections (${starts.filter((m) => m[2] === 'Full').length} full); heap before ${starts.map((m) => mib(m[1])).join(' ')} MiB, after ${ends.map((m) => mib(m[1])).join(' ')} MiB; pauses ${ends.map((m) => Number(m[2]).toFixed(0)).join(' ')} ms; allowed between collections ${[...new Set(asked.map((m) => (Number(m[2]) / 2 ** 20).toFixed(0)))].join(' ')} MiB, allocated when asked ${asked.map((m) => (Number(m[1]) / 2 ** 20).toFixed(0)).join(' ')} MiB`);
    }
    for (const [from, to, len] of long.slice(0, 8)) {
      const inside = r.ev.filter(([k, s, e]) => e > from && s < to && k !== 'echo');
      const cover = {};
      for (const [k, s, e] of inside) cover[k] = (cover[k] ?? 0) + Math.min(e, to) - Math.max(s, from);
      const covered = Object.values(cover).reduce((a, b) => a + b, 0);
      const afterIn = r.after.filter(([s]) => s >= from - 20 && s <= from + 1).map(([s, at]) => (at - s).toFixed(0));
      const writes = r.writes.filter(([, t]) => t >= from && t <= to).length;
      const ticks = [from, ...r.ticks.filter((t) => t > from && t < to), to];
      let held = 0;
      for (let i = 1; i < ticks.length; i++) held = Math.max(held, ticks[i] - ticks[i - 1]);
      const gc = gcLines.filter(([t]) => t >= r.origin + from - 50 && t <= r.origin + to + 50).map(([, l]) => l.trim().slice(0, 160));
      if (samples.length) {
        const inGap = samples.filter(([t]) => t >= r.origin + from && t <= r.origin + to);
        const by = {};
        for (const [, what] of inGap) {
          const dso = (/\(([^)]*)\)\s*$/.exec(what)?.[1] ?? what).split('/').pop();
          const sym = what.replace(/\s*\([^)]*\)\s*$/, '').replace(/^[0-9a-f]+\s+/, '').slice(0, 40);
          const key = `${dso}:${sym}`;
          by[key] = (by[key] ?? 0) + 1;
        }
        console.log(`    samples ${inGap.length}: ${Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k} ${v}`).join(', ')}`);
      }
      const s = schedIn(r.origin + from, r.origin + to);
      const where = s ? `; main thread (${s.span.toFixed(0)} ms sampled) on a CPU ${s.cpu.toFixed(0)}, waiting for one ${s.wait.toFixed(0)}, asleep ${s.asleep.toFixed(0)} ms` : '';
      console.log(`  gap ${len.toFixed(0)} ms at ${from.toFixed(0)}: ${Object.entries(cover).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}; uncovered ${(len - covered).toFixed(0)}; the frame's timer after ${afterIn.join('/')} ms; ${writes} writes; ${ticks.length - 2} timer ticks, longest between ${held.toFixed(0)} ms${where}${gc.length ? `; GC: ${gc.join(' | ')}` : ''}`);
    }
  }
  clearInterval(gcPoll);
  if (schedPoll) clearInterval(schedPoll);
} finally {
  if (app) await app.stop();
  home.cleanup();
}
