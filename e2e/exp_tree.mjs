// scratch (not committed)
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from './lib/app.mjs';
import { appGroup, groupProcesses } from './lib/procs.mjs';
const pct = (v, p) => { v = [...v].sort((a, b) => a - b); return v[Math.min(v.length - 1, Math.floor(p / 100 * v.length))]; };
const webCost = (pid) => { const s = readFileSync(`/proc/${pid}/stat`, 'utf8'); const f = s.slice(s.lastIndexOf(')') + 2).split(' '); return { cpu: (+f[11] + +f[12]) * 10, faults: +f[7] }; };
const home = makeHome('kivo-exp-tree-');
let app;
try {
  const root = join(home.home, 'proj');
  const big = join(root, 'big');
  mkdirSync(big, { recursive: true });
  const names = Array.from({ length: 10000 }, (_, i) => `entry-${String(i).padStart(5, '0')}.ts`);
  for (const n of names) writeFileSync(join(big, n), '');
  for (let i = 0; i < 200; i++) { const f = join(root, 'many', `f${String(i).padStart(3, '0')}`); mkdirSync(f, { recursive: true }); for (let j = 0; j < 5; j++) writeFileSync(join(f, `file${j}.md`), ''); }
  mkdirSync(join(root, 'one-more')); for (let j = 0; j < 20; j++) writeFileSync(join(root, 'one-more', `x${j}.json`), '');
  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const b = app.browser;
  await b.setTimeout({ script: 180000 });
  await waitFor('page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await waitFor('tree', () => b.execute((p) => !!document.querySelector(`[data-path="${p}"]`), big));
  await b.executeAsync((p, l, done) => window.__kivoTest.treeBench.expandTimed(p, l).then(done), big, join(big, names[0]));
  const many = join(root, 'many');
  if (process.env.TOGGLE) {
    await b.execute((p) => window.__kivoTest.treeBench.collapse(p), big);
    const folders = Array.from({ length: 200 }, (_, i) => join(many, `f${String(i).padStart(3, '0')}`));
    await b.executeAsync((list, done) => window.__kivoTest.treeBench.expandAll(list).then(done), [many, ...folders]);
  }
  if (process.env.THEME) await b.execute((t) => window.__KIVO__._e('kivo://set-theme', t), process.env.THEME);
  const web = groupProcesses(appGroup(app)).find((p) => p.comm.startsWith('WebKitWebProces')).pid;
  const variants = JSON.parse(process.env.VARIANTS);
  const res = Object.fromEntries(Object.keys(variants).map((k) => [k, { g: [], cpu: 0, faults: 0 }]));
  let stretch = 0;
  for (let r = 0; r < Number(process.env.ROUNDS || 3); r++) for (const [name, css] of Object.entries(variants)) {
    await b.execute((css) => { let s = document.getElementById('exp-css'); if (!s) { s = document.createElement('style'); s.id = 'exp-css'; document.head.append(s); } s.textContent = css; }, css);
    const c0 = webCost(web);
    const g = process.env.TOGGLE ? (name.startsWith('idle') ? await b.executeAsync((n, done) => window.__kivoTest.treeBench.idleTimes(n).then(done), 20) : await b.executeAsync((p, n, done) => window.__kivoTest.treeBench.toggleTimes(p, n).then(done), join(root, 'one-more'), 20))
      : name.startsWith('idle') ? await b.executeAsync((n, done) => window.__kivoTest.treeBench.idleGaps(n).then(done), 48)
      : await b.executeAsync((px, n, at, done) => window.__kivoTest.treeBench.scrollGaps(px, n, at).then(done), 120, 48, (stretch++ % 40) * 48 * 120);
    const c1 = webCost(web);
    res[name].g.push(...g); res[name].cpu += c1.cpu - c0.cpu; res[name].faults += c1.faults - c0.faults;
  }
  for (const [k, v] of Object.entries(res)) console.log(`${k.padEnd(14)} p50 ${pct(v.g, 50).toFixed(0)} p95 ${pct(v.g, 95).toFixed(0)} cpu/frame ${(v.cpu / v.g.length).toFixed(1)} faults/frame ${(v.faults / v.g.length).toFixed(0)}`);
} catch (e) { console.error(e); } finally { if (app) await app.stop(); home.cleanup(); }
