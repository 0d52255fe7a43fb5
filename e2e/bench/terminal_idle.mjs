// Idle terminals, measured in the real window: the CPU time of the app's whole process group (the
// app, its web process, the shells) with twenty idle panes mounted (one shown), against one idle
// pane, in alternating pairs. Idle means no key for longer than the cursor's blink timeout (10 s):
// the focused pane's cursor then stops blinking, as the desktop's text fields do. The page also
// counts the command round trips it made while measured.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { pairs, median } from './pairs.mjs';
import { appGroup, groupCpuSeconds } from '../lib/procs.mjs';

const PANES = 20;
const SECONDS = Number(process.env.KIVO_BENCH_IDLE_SECONDS || 10);
const GOAL = 2; // % of one core, twenty panes

const home = makeHome('kivo-bench-idle-');
let app;
try {
  writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
  const root = join(home.home, 'project');
  execFileSync('mkdir', ['-p', root]);
  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const group = appGroup(app);
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
  await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  const sessions = () => app.browser.execute(() => window.__kivoTest.sessions());
  const ready = (id) => app.browser.execute((i) => /\$\s*$/.test(window.__kivoTest.screen(i).join('\n')), id);
  await waitFor('the first session', async () => (await sessions()).length > 0);

  // Closes every session and opens `n` new ones, each at its prompt.
  const mount = async (n) => {
    await app.browser.execute(() => window.__kivoTest.closeAll());
    await waitFor('no sessions', async () => (await sessions()).length === 0);
    for (let i = 0; i < n; i++) await app.browser.execute(() => window.__kivoTest.newTerminal());
    await waitFor(`${n} prompts`, async () => {
      const l = await sessions();
      if (l.length !== n) return false;
      for (const s of l) if (!(await ready(s.id))) return false;
      return l.every((s) => s.status === 'idle');
    }, 60000);
  };
  const counts = { 1: [], [PANES]: [] };
  const idleCpu = (n) => async () => {
    await mount(n);
    await new Promise((r) => setTimeout(r, 11000));
    const calls = () => app.browser.execute(() => {
      const c = window.__kivoTest.bench.commandCalls?.();
      return c ? Object.values(c).reduce((a, b) => a + b, 0) : null;
    });
    const calls0 = await calls();
    const t0 = groupCpuSeconds(group);
    const w0 = Date.now();
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const cpu = groupCpuSeconds(group) - t0;
    const wall = (Date.now() - w0) / 1000;
    const calls1 = await calls();
    if (calls0 !== null && calls1 !== null) counts[n].push((calls1 - calls0) / wall);
    return (cpu / wall) * 100;
  };
  const twenty = [];
  await pairs(`idle CPU of the app's process group over ${SECONDS} s, ${PANES} panes (one shown) vs one pane`,
    idleCpu(1), async () => {
      const v = await idleCpu(PANES)();
      twenty.push(v);
      return v;
    }, { unit: '% of a core' });
  const worst = Math.max(...twenty);
  const mid = median(twenty);
  console.log(`  ${PANES} idle panes: median ${mid.toFixed(2)} % of a core, worst ${worst.toFixed(2)} % (goal < ${GOAL} %: ${mid < GOAL ? 'met' : 'MISSED'})`);
  if (counts[PANES].length)
    console.log(`  command round trips a second: ${PANES} panes ${median(counts[PANES]).toFixed(2)}, one pane ${median(counts[1]).toFixed(2)}`);
} finally {
  if (app) await app.stop();
  home.cleanup();
}
