// Terminal throughput in the real window: `cat` of a 100 MiB file inside a spawned terminal,
// counted by the page as it arrives over a text channel as the terminal pane opens it, against a raw read of the same file
// through a bare pseudo-terminal (bench_pty_raw --raw) while the app is up, in alternating pairs
// after one run of each side that is not counted (the page's code and the file's pages warm).
// Both rates are the file's bytes over the time it took. While each flood runs, the page probes
// its own timer gaps, samples the round trip of a main-thread command, and measures how long a
// keystroke typed into a second terminal takes to come back as its echo; the kernel's count of
// the CPU time of the threads that carry the flood says where its time goes, and its account of
// `cat` on both sides (on a CPU, waiting for one, blocked on the full terminal) whether the
// writer was held back by its reader or by its own cost.
import { execFileSync } from 'node:child_process';
import { openSync, writeSync, closeSync, existsSync, statSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startApp, makeHome, waitFor, binary } from '../lib/app.mjs';
import { appGroup, groupProcesses } from '../lib/procs.mjs';
import { pairs, median } from './pairs.mjs';

const MIB = Number(process.env.KIVO_BENCH_PTY_MIB || 100);
// The bare read alone swings widely from run to run on a shared machine (where the reader,
// `cat` and the kernel's terminal worker land), so this figure takes seven pairs by default.
const FLOOD_PAIRS = Number(process.env.KIVO_BENCH_PAIRS || 7);
// With KIVO_BENCH_PTY_LEGS=1 every other probe is split into the way to the UI process's
// handler and the way back (it halves the samples of the command figure).
const LEGS = process.env.KIVO_BENCH_PTY_LEGS === '1';
// With KIVO_BENCH_PTY_RUNS=1 each counted run prints its rate and where its cat's time went.
const RUNS = process.env.KIVO_BENCH_PTY_RUNS === '1';
const rawHelper = join(dirname(binary), 'bench', 'pty', 'bench_pty_raw');
if (!existsSync(rawHelper)) throw new Error(`${rawHelper} is missing: build with -DKIVO_BENCH=ON`);

function makeFile(path, mib) {
  const fd = openSync(path, 'w');
  let block = '';
  for (let i = 0; block.length < 1 << 20; i++) {
    block += `line ${i}: the quick brown fox jumps over the lazy dog \u00e9\u20ac ${'='.repeat(i % 40)}\n`;
  }
  const buf = Buffer.from(block);
  for (let written = 0; written < mib << 20; written += buf.length) writeSync(fd, buf);
  closeSync(fd);
}

// CPU time (ms, the scheduler's own count) and time spent waiting for a CPU of every thread of
// the app's processes, by thread id.
function threadTimes(pgid) {
  const out = new Map();
  for (const p of groupProcesses(pgid)) {
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p.pid}/task`); } catch { continue; }
    for (const t of tasks) {
      try {
        const [cpu, wait] = readFileSync(`/proc/${p.pid}/task/${t}/schedstat`, 'utf8').split(' ').map(Number);
        const comm = readFileSync(`/proc/${p.pid}/task/${t}/comm`, 'utf8').trim();
        out.set(Number(t), { pid: p.pid, comm, cpu: cpu / 1e6, wait: wait / 1e6 });
      } catch {
        // The thread ended meanwhile.
      }
    }
  }
  return out;
}

// The flood's `cat`, a child of one of the app's shells (which the app's main thread starts), or 0.
function floodCat(kivoPid, path) {
  const children = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  for (const shell of children(kivoPid)) {
    for (const pid of children(shell)) {
      try {
        const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
        if (argv[0] === 'cat' && argv[1] === path) return pid;
      } catch {
        // It ended meanwhile.
      }
    }
  }
  return 0;
}

// Follows the flood's `cat` from when it appears until it has ended (every few ms, on timers, so
// this process goes on reading the app's output meanwhile) and answers the seconds it ran, waited
// for a CPU and was blocked on the terminal, which it fills faster than it is read; null when it
// never appeared or did not end within ten minutes.
async function followCat(kivoPid, path) {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const started = performance.now();
  let pid = 0;
  while (!(pid = floodCat(kivoPid, path))) {
    if (performance.now() - started > 60000) return null;
    await sleep(1);
  }
  const account = () => {
    try {
      const [running, waiting] = readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ').map(Number);
      return { at: performance.now() / 1000, running: running / 1e9, waiting: waiting / 1e9 };
    } catch {
      return null;
    }
  };
  const first = account();
  if (!first) return null;
  let last = first;
  for (let a; (a = account()); await sleep(5)) {
    last = a;
    if (performance.now() - started > 600000) return null;
  }
  const running = last.running - first.running;
  const waiting = last.waiting - first.waiting;
  return { running, waiting, blocked: last.at - first.at - running - waiting };
}

function printRun(side, rate, a) {
  const s = (v) => v.toFixed(3);
  console.log(`  ${side} ${rate.toFixed(1)} MB/s: cat running ${s(a.running)} s, waiting ${s(a.waiting)} s, blocked ${s(a.blocked)} s; ` +
    `reader running ${s(a.readerRunning)} s, waiting ${s(a.readerWaiting)} s`);
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}

const home = makeHome('kivo-bench-pty-');
const file = join(home.home, 'big.txt');
let app;
try {
  makeFile(file, MIB);
  const fileBytes = statSync(file).size;
  const fileChars = readFileSync(file, 'utf8').length;
  // Where `cat` and the thread that reads it spent each flood, for both sides.
  const accounts = { bare: [], app: [] };
  // The reference: the same cat read from a bare pseudo-terminal, in MB/s of the file. (The
  // terminal turns each line end into two bytes on both sides; the helper counts those.)
  const rawRun = () => {
    const raw = Object.fromEntries(
      execFileSync(rawHelper, ['--raw', file], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split(' ')),
    );
    if (Number(raw.raw_bytes) < fileBytes) throw new Error(`the bare read got ${raw.raw_bytes} bytes of ${fileBytes}`);
    const running = Number(raw.cat_running);
    const waiting = Number(raw.cat_waiting);
    const account = { running, waiting, blocked: Number(raw.cat_seconds) - running - waiting,
      readerRunning: Number(raw.reader_running), readerWaiting: Number(raw.reader_waiting) };
    accounts.bare.push(account);
    const rate = fileBytes / Number(raw.raw_seconds) / 1e6;
    if (RUNS) printRun('bare', rate, account);
    return rate;
  };

  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const group = appGroup(app);
  const kivoPid = groupProcesses(group).find((p) => p.comm === 'kivo').pid;
  await app.browser.execute(() => {
    const b = (window.__bench = { bytes: 0, deliveries: 0, inDelivery: false, counting: false, tail: '', ready: false, done: false, finished: false,
      mark: null, t0: 0, t1: 0, gaps: [], rtts: [], legs: [], echoes: [], echoWait: null, echoReady: false });
    const text = (s, n) => s.slice(-n);
    b.flood = new window.__KIVO__.Channel((piece) => {
      if (b.counting && !b.done) {
        b.bytes += piece.length;
        // The pieces of one delivery arrive in one task: its first one counts the delivery.
        if (!b.inDelivery) {
          b.inDelivery = true;
          b.deliveries += 1;
          queueMicrotask(() => { b.inDelivery = false; });
        }
      }
      b.tail = (b.tail + text(piece, 32)).slice(-32);
      if (!b.ready && b.tail.includes('BENCH-READY')) b.ready = true;
      if (b.counting && !b.done && b.tail.includes(b.mark)) { b.t1 = performance.now(); b.done = true; }
    }, { text: true });
    b.typing = new window.__KIVO__.Channel((piece) => {
      if (!b.echoReady && text(piece, 32).includes('CAT-READY')) b.echoReady = true;
      if (b.echoWait && piece.includes('x')) { const w = b.echoWait; b.echoWait = null; w(); }
    }, { text: true });
  });
  const ids = await app.browser.executeAsync((done) => {
    const b = window.__bench;
    Promise.all([
      window.__KIVO__.invoke('pty_spawn', { cols: 120, rows: 40, onData: b.flood }),
      window.__KIVO__.invoke('pty_spawn', { cols: 80, rows: 24, onData: b.typing }),
    ]).then(done, (e) => done({ err: String(e) }));
  });
  if (ids.err) throw new Error(ids.err);
  const [flood, typing] = ids;
  await app.invoke('pty_write', { id: flood, data: 'stty -echo; echo BENCH-""READY\r' });
  await app.invoke('pty_write', { id: typing, data: 'echo CAT-""READY; cat\r' });
  await waitFor('both terminals ready', () => app.browser.execute(() => window.__bench.ready && window.__bench.echoReady));

  // The subject: one flood, and three probes that run in the page until it has ended.
  let run = 0;
  const cpu = { main: [], reader: [], page: [], app: [], deliveries: [] };
  const pageRun = async () => {
    run += 1;
    const before = threadTimes(group);
    await app.browser.execute((floodId, typingId, path, n, legs) => {
      const b = window.__bench;
      const k = window.__KIVO__;
      b.bytes = 0;
      b.deliveries = 0;
      b.done = false;
      b.finished = false;
      b.mark = `<<DONE-${n}>>`;
      b.counting = true;
      b.t0 = performance.now();
      k.invoke('pty_write', { id: floodId, data: `cat '${path}'; printf '\\x3c\\x3cDONE-${n}\\x3e\\x3e'\r` });
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        b.gaps.push(now - last);
        last = now;
        if (!b.done) setTimeout(tick, 1);
      };
      setTimeout(tick, 1);
      const rtts = (async () => {
        while (!b.done) {
          const t = performance.now();
          await k.invoke('pty_busy', { id: typingId });
          b.rtts.push(performance.now() - t);
          await new Promise((r) => setTimeout(r, 10));
          if (!legs) continue;
          // The UI process's clock splits one more round trip into its way there and back.
          const sent = performance.timeOrigin + performance.now();
          const handled = await k.invoke('kivo_bench_clock', {});
          b.legs.push([handled - sent, performance.timeOrigin + performance.now() - handled]);
          await new Promise((r) => setTimeout(r, 10));
        }
      })();
      const echoes = (async () => {
        while (!b.done) {
          const t = performance.now();
          const echoed = new Promise((r) => { b.echoWait = r; });
          await k.invoke('pty_write', { id: typingId, data: 'x' });
          await echoed;
          b.echoes.push(performance.now() - t);
          await new Promise((r) => setTimeout(r, 20));
        }
      })();
      // The next run starts once this one's probes have stopped.
      Promise.all([rtts, echoes]).then(() => {
        b.counting = false;
        b.finished = true;
      });
    }, flood, typing, file, run, LEGS);
    const following = followCat(kivoPid, file);
    await waitFor('the flood to arrive', () => app.browser.execute(() => window.__bench.finished), 600000, 250);
    const catAccount = await following;
    const r = await app.browser.execute(() => ({ chars: window.__bench.bytes, deliveries: window.__bench.deliveries,
      ms: window.__bench.t1 - window.__bench.t0 }));
    // Text arrives in UTF-16 code units, fewer than its bytes: the rate is the file's bytes.
    if (r.chars < fileChars) throw new Error(`the page got ${r.chars} characters of ${fileChars}`);
    // The UI process's main thread, its busiest other thread (the flood's reader) and the page's
    // main thread (the web process's first thread: its id is the process's).
    const spent = [...threadTimes(group)].map(([tid, t]) => ({ tid, ...t, cpu: t.cpu - (before.get(tid)?.cpu ?? 0) }));
    const of = (pick) => spent.filter(pick).reduce((best, t) => (!best || t.cpu > best.cpu ? t : best), null)?.cpu ?? NaN;
    cpu.main.push(of((t) => t.tid === kivoPid));
    cpu.reader.push(of((t) => t.pid === kivoPid && t.tid !== kivoPid && t.comm === 'kivo'));
    cpu.page.push(of((t) => t.comm === 'WebKitWebProces' && t.tid === t.pid));
    cpu.app.push(spent.reduce((sum, t) => sum + t.cpu, 0));
    cpu.deliveries.push(r.deliveries);
    const reader = spent.filter((t) => t.pid === kivoPid && t.tid !== kivoPid && t.comm === 'kivo')
      .reduce((best, t) => (!best || t.cpu > best.cpu ? t : best), null);
    const rate = fileBytes / (r.ms / 1000) / 1e6;
    if (catAccount) {
      const account = { ...catAccount, readerRunning: reader.cpu / 1000,
        readerWaiting: (reader.wait - (before.get(reader.tid)?.wait ?? 0)) / 1000 };
      accounts.app.push(account);
      if (RUNS) printRun('app ', rate, account);
    }
    return rate;
  };

  // Not counted: the first flood of an app runs code the page has not compiled yet.
  rawRun();
  await pageRun();
  for (const k of Object.keys(cpu)) cpu[k].length = 0;
  accounts.bare.length = 0;
  accounts.app.length = 0;
  await pairs(`cat of ${MIB} MiB in a terminal, bytes received by the page over the channel vs the same cat read from a bare pseudo-terminal`,
    rawRun, pageRun, { goal: 0.8, better: 'higher', unit: 'MB/s', count: FLOOD_PAIRS });
  const perMib = (v) => (median(v) / MIB).toFixed(2);
  console.log(`  CPU per MiB of the flood (median of the runs): UI main thread ${perMib(cpu.main)} ms, terminal reader ${perMib(cpu.reader)} ms, page main thread ${perMib(cpu.page)} ms, ` +
    `every thread of the app ${perMib(cpu.app)} ms; ${perMib(cpu.deliveries)} deliveries a MiB`);
  // Both sides' cat runs as fast as its CPU lets it unless the terminal is full: the time it was
  // blocked says how far each reader fell behind.
  const ms = (list, key) => (median(list.map((a) => a[key] * 1000)) / MIB).toFixed(2);
  for (const [side, list] of [['bare read', accounts.bare], ['app', accounts.app]]) {
    if (!list.length) continue;
    console.log(`  ${side}, per MiB (median of ${list.length}): cat running ${ms(list, 'running')} ms, waiting for a CPU ${ms(list, 'waiting')} ms, ` +
      `blocked on the full terminal ${ms(list, 'blocked')} ms; its reader running ${ms(list, 'readerRunning')} ms, waiting for a CPU ${ms(list, 'readerWaiting')} ms`);
  }
  const r = await app.browser.execute(() => {
    const b = window.__bench;
    return { gaps: b.gaps, rtts: b.rtts, legs: b.legs, echoes: b.echoes };
  });
  const worstGap = Math.max(...r.gaps);
  const rttP99 = percentile(r.rtts, 99);
  console.log(`  during the floods: worst page timer gap ${worstGap.toFixed(1)} ms, p99 ${percentile(r.gaps, 99).toFixed(1)} ms (${r.gaps.length} samples; goal <= 33 ms: ${worstGap <= 33 ? 'met' : 'MISSED'})`);
  console.log(`  main-thread command round trip: worst ${Math.max(...r.rtts).toFixed(1)} ms, p99 ${rttP99.toFixed(1)} ms, median ${percentile(r.rtts, 50).toFixed(1)} ms (${r.rtts.length} samples; goal p99 <= 16 ms: ${rttP99 <= 16 ? 'met' : 'MISSED'})`);
  if (LEGS) {
    const there = r.legs.map((l) => l[0]);
    const back = r.legs.map((l) => l[1]);
    console.log(`  the way there / back (median, p99): ${percentile(there, 50).toFixed(1)} / ${percentile(back, 50).toFixed(1)} ms, ${percentile(there, 99).toFixed(1)} / ${percentile(back, 99).toFixed(1)} ms (${r.legs.length} samples)`);
  }
  console.log(`  keystroke echo under load: median ${percentile(r.echoes, 50).toFixed(1)} ms, p99 ${percentile(r.echoes, 99).toFixed(1)} ms (${r.echoes.length} samples)`);
} finally {
  if (app) await app.stop();
  home.cleanup();
}
