// The ship panel in the real window. (1) Eight open projects with release contracts (real git
// repositories made from the runs fixture): the CPU of the app's processes over 10 s windows
// while a release project is the active one (its snapshot polled every 2.5 s) against the same
// windows while a plain folder without a repository is active; the difference is the polls'
// cost, with a goal of < 2 % of one core. The CPU is read from the app's own process group with
// the time of the children it reaped (the gits of the polls end between two readings). (2) A
// plan of 200 changesets: from the stored answer to the painted panel against the same notes
// built as plain DOM elements in the same page (goal <= 50 ms), and until every note is in the
// page. Reference and subject alternate, A B A B.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, waitFor } from '../lib/app.mjs';
import { makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { median, pairs, runBench } from './pairs.mjs';
import { appGroup, groupCpuSeconds } from '../lib/procs.mjs';


function releaseProject(root) {
  writeInbox(root, makeReleaseProject(root));
}

function note(i) {
  const id = `T-${i}@${String(i).padStart(40, '0')}`;
  return { identity: id, actionIdentity: id, memberIdentities: [id], tickets: [`T-${i}`], commits: [String(i).padStart(40, '0')],
    category: ['added', 'changed', 'fixed', 'performance', 'security', 'removed'][i % 6], semver: 'patch',
    productDelta: `Change number ${i} makes something better`, proof: [{ command: 'npm test', result: 'passed' }],
    dependencies: [], changedPaths: [`src/file-${i}.ts`] };
}

const home = makeHome('kivo-bench-ship-');
await runBench(home, async (ctx) => {
  const roots = [];
  for (let i = 0; i < 8; i++) {
    const root = join(home.home, `release-${i}`);
    releaseProject(root);
    roots.push(root);
  }
  const plain = join(home.home, 'plain');
  mkdirSync(plain);
  writeFileSync(join(plain, 'README.md'), '# plain\n');

  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  for (const root of [...roots, plain]) await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await waitFor('eight ready plans', () => b.execute(() => document.querySelectorAll('.ship-chip').length === 8), 60000);

  // The app's own process group (it leaves the driver's), with the gits it ran and reaped.
  const pgid = appGroup(app);
  const activate = async (root) => {
    await b.execute((r) => document.querySelector(`[data-testid="project-card"][data-root="${r}"]`)?.click(), root);
    await waitFor('the project active', () => b.execute((r) =>
      !!document.querySelector(`[data-testid="project-card"].active[data-root="${r}"]`), root), 15000);
  };
  // Every project once, so each has its terminal before anything is measured; then the checks
  // the plans start by themselves end.
  for (const root of [plain, ...roots]) await activate(root);
  await new Promise((r) => setTimeout(r, 8000));

  const window10s = async (root) => {
    await activate(root);
    await new Promise((r) => setTimeout(r, 1000));
    const t0 = performance.now();
    const c0 = groupCpuSeconds(pgid);
    await new Promise((r) => setTimeout(r, 10000));
    return ((groupCpuSeconds(pgid) - c0) / ((performance.now() - t0) / 1000)) * 100;
  };
  const refs = [];
  const subs = [];
  await pairs('app CPU, a release project active (polled) vs a plain folder active',
    async () => { const v = await window10s(plain); refs.push(v); return Math.max(v, 0.01); },
    async () => { const v = await window10s(roots[3]); subs.push(v); return Math.max(v, 0.01); },
    { unit: '% of a core' });
  const cost = median(subs.map((s, i) => s - refs[i]));
  console.log(`snapshot polls of eight release projects: ${cost.toFixed(2)} % of one core over the reference ` +
    `(subject ${median(subs).toFixed(2)} %, reference ${median(refs).toFixed(2)} %); goal < 2 %: ${cost < 2 ? 'met' : 'MISSED'}`);

  // 2. A plan of 200 changesets on the ship page.
  await activate(roots[0]);
  await b.execute(() => document.querySelector('.ship-chip')?.click());
  await waitFor('the ship panel', () => b.execute(() => !!document.querySelector('[data-testid="ship-panel"]')), 15000);
  const notes = Array.from({ length: 200 }, (_, i) => note(i));
  // The project's own snapshot, so the page's poll does not take the plan for a moved one.
  const { snapshot } = await app.invoke('release_ship_snapshot', { root: roots[0] });
  const big = JSON.stringify({ visible: true, status: 'ready', snapshot, proposedVersion: '2.0.0', items: notes.map((n) => ({ identity: n.identity })),
    notes, deferredNotes: [], attention: null, contract: null, lastRelease: null, statePath: null });
  const small = JSON.stringify({ visible: true, status: 'empty', snapshot, items: [], notes: [], deferredNotes: [], attention: null });
  await b.execute((bigText, smallText) => {
    window.__benchPlans = { bigText, smallText };
  }, big, small);
  const paintRatio = await pairs('200 changesets: answer to painted panel vs the same notes as plain DOM',
    () => b.executeAsync((done) => {
      const { bigText } = window.__benchPlans;
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:240px;height:600px;overflow:auto';
      const start = performance.now();
      const plan = JSON.parse(bigText);
      for (const n of plan.notes) {
        const d = document.createElement('details');
        const s = document.createElement('summary');
        s.textContent = n.productDelta;
        d.append(s);
        const later = document.createElement('button');
        later.textContent = 'Ship later';
        host.append(d, later);
      }
      document.body.append(host);
      requestAnimationFrame(() => setTimeout(() => {
        const ms = performance.now() - start;
        host.remove();
        requestAnimationFrame(() => setTimeout(() => done(ms), 0));
      }, 0));
    }),
    () => b.executeAsync((done) => {
      const { bigText, smallText } = window.__benchPlans;
      window.__kivoTest.showShipPlan(JSON.parse(smallText)).then(() => {
        const start = performance.now();
        window.__kivoTest.showShipPlan(JSON.parse(bigText)).then(() => done(performance.now() - start));
      });
    }));
  // Each run: the first painted panel, then every note in the page and painted (a long plan
  // draws its first notes with the panel and the rest over the next frames).
  const { first, full, notesShown } = await b.executeAsync((done) => {
    const { bigText, smallText } = window.__benchPlans;
    const firsts = [];
    const fulls = [];
    let notesShown = 0;
    // The app may reload the project's own plan meanwhile (its check ended): such a run is
    // not counted and runs again.
    const ours = () => document.querySelector('[data-testid="ship-version"]')?.textContent === '2.0.0';
    const allDrawn = (start, then) => {
      const frame = () => {
        const n = document.querySelectorAll('[data-testid="ship-note"]').length;
        if (n < 200 && ours() && performance.now() - start < 10000) return requestAnimationFrame(frame);
        notesShown = n;
        const replaced = !ours();
        setTimeout(() => then(performance.now() - start, replaced), 0);
      };
      requestAnimationFrame(frame);
    };
    const mid = (v) => [...v].sort((x, y) => x - y)[v.length >> 1];
    let retries = 0;
    const step = (i) => {
      if (i === 7) return done({ first: mid(firsts), full: mid(fulls), notesShown });
      window.__kivoTest.showShipPlan(JSON.parse(smallText)).then(() => {
        const start = performance.now();
        window.__kivoTest.showShipPlan(JSON.parse(bigText)).then(() => {
          const ms = performance.now() - start;
          allDrawn(start, (all, replaced) => {
            if (replaced && ++retries < 5) return step(i);
            firsts.push(ms);
            fulls.push(all);
            step(i + 1);
          });
        });
      });
    };
    step(0);
  });
  console.log(`200 changesets, answer to painted panel: median ${first.toFixed(1)} ms (ratio ${paintRatio.toFixed(2)}x to plain DOM); ` +
    `all ${notesShown} notes in the page and painted after ${full.toFixed(1)} ms; goal <= 50 ms: ${first <= 50 ? 'met' : 'MISSED'}`);
  if (notesShown !== 200) ctx.failed = true;
});
