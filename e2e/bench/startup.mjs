// Start-up in the real window, against a bare GTK window with a web view loading a static dark
// page (build/bench/startup/startup_bare_view), in alternating pairs, each start with a fresh
// home. Visually complete: from the process's start until the page says it has painted its
// first frame after the start-up sequence ("frontend painted" on the app's standard error,
// "painted (painted N ms)" on the reference's). Then the idle memory of all processes of each
// (resident and proportional), a few seconds after the paint, as the median of each pair's
// ratio, and where the starts went: the steps the app's page names in its painted line, and the
// bare page's own paint, on the page's clock put on the clock of the process's start.
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, makeHome } from '../lib/app.mjs';
import { ensureDisplay } from '../lib/display.mjs';
import { median, pairs } from './pairs.mjs';
import { groupMemory, groupOfPid } from '../lib/procs.mjs';

const bare = join(dirname(binary), 'bench', 'startup', 'startup_bare_view');
if (!existsSync(bare)) throw new Error(`${bare} is missing: build with -DKIVO_BENCH=ON`);
const SETTLE_MS = Number(process.env.KIVO_BENCH_STARTUP_SETTLE_MS || 3000);

// A page about the size of the app's start page, painted dark as the app's themes are.
const STATIC_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bare</title>
<style>html,body{margin:0;height:100%;background:#101218;color:#d8dce6;font:13px system-ui,sans-serif}
header{height:40px;border-bottom:1px solid #22252e}main{display:flex;height:calc(100% - 41px)}
aside{width:260px;border-right:1px solid #22252e}section{flex:1}</style></head>
<body><header>Kivo</header><main><aside>Projects</aside><section>Editor</section></main></body></html>`;

/** Starts `argv` in a group of its own until a line with `mark` is on its standard error; ms, the line and memory. */
function start(argv, env, mark) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const proc = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let ms = null;
    const end = (error, value) => {
      clearTimeout(timer);
      try { process.kill(-proc.pid, 'SIGKILL'); } catch {}
      proc.once('exit', () => (error ? reject(error) : resolve(value)));
      if (proc.exitCode !== null || proc.signalCode !== null) proc.emit('exit');
    };
    const timer = setTimeout(() => end(new Error(`${argv[0]} did not paint within 60 s:\n${err.slice(-2000)}`)), 60000);
    proc.stderr.on('data', (d) => {
      err += d.toString();
      const at = err.indexOf(mark);
      // The whole line: the page's steps are on it.
      if (ms === null && at !== -1 && err.indexOf('\n', at) !== -1) {
        ms = performance.now() - t0;
        const line = err.slice(at, err.indexOf('\n', at) + 1);
        setTimeout(() => end(null, { ms, line, ...groupMemory(groupOfPid(proc.pid)) }), SETTLE_MS);
      }
    });
    proc.on('error', (e) => end(e));
  });
}

const display = await ensureDisplay();
const memory = { app: [], bare: [] };
const run = async (which) => {
  const home = makeHome(`kivo-bench-startup-${which}-`);
  try {
    const env = { PATH: process.env.PATH, DISPLAY: display, ...home.env };
    let r;
    if (which === 'bare') {
      const page = join(home.home, 'page.html');
      writeFileSync(page, STATIC_PAGE);
      r = await start([bare, page], env, 'painted (');
    } else {
      r = await start([binary], { ...env, SHELL: '/bin/bash' }, 'frontend painted');
    }
    memory[which].push(r);
    return r.ms;
  } finally {
    home.cleanup();
  }
};

await run('bare'); // warm-up of both: the first start reads every library from disk
await run('app');
memory.app.length = 0;
memory.bare.length = 0;
await pairs('start-up to the first painted frame, fresh home each start, vs a bare window with a web view loading a static page',
  () => run('bare'), () => run('app'), { goal: 1.3 });
// "frontend painted (page 64, evaluated 240, ..., painted 432 ms)": each step from the process's
// start, taking the line to have come as the page painted.
const stepsOf = (runs) => {
  const steps = {};
  for (const { ms, line } of runs) {
    const named = [...(/\(([^)]*) ms\)/.exec(line)?.[1] ?? '').matchAll(/(\w+) (\d+)/g)].map((m) => [m[1], Number(m[2])]);
    const painted = named.find(([name]) => name === 'painted')?.[1];
    if (painted === undefined) continue;
    for (const [name, at] of [['navigation', 0], ...named]) (steps[name] ??= []).push(ms - painted + at);
  }
  return Object.entries(steps).map(([name, v]) => `${name} ${median(v).toFixed(0)}`).join(', ');
};
console.log(`  where the starts went (medians, ms from the process's start): app: ${stepsOf(memory.app)}; bare view: ${stepsOf(memory.bare)}`);
// The runs alternated as the pairs did: run i of each side is pair i.
for (const [kind, goal] of [['rss', 1.1], ['pss', undefined]]) {
  const ratios = memory.app.map((m, i) => m[kind] / memory.bare[i][kind]);
  const ratio = median(ratios);
  const mib = (side) => (median(memory[side].map((m) => m[kind])) / 1024).toFixed(0);
  const verdict = goal === undefined ? 'reported' : `goal <= ${goal}x: ${ratio <= goal ? 'met' : 'MISSED'}`;
  console.log(`  idle memory ${SETTLE_MS / 1000} s after the paint, all processes (${kind === 'rss' ? 'resident' : 'proportional'}): ` +
    `median ratio ${ratio.toFixed(2)}x (spread ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}); ` +
    `medians: app ${mib('app')} MiB, bare view ${mib('bare')} MiB; ${verdict}`);
}
