// The editor in the real window, measured in the page: opening a 10 MiB source file into a tab
// until its first lines are painted against a bare CodeMirror view of the same text made from
// memory; typing into a 100,000-line file (real key events, keystroke to painted frame) and
// switching among 30 open tabs, each against bare views doing the same in the editor's place;
// and a 100-page PDF's first page against pdf.js's own open and render of that page from memory.
// Asked for by name, what each of the editor's own extensions costs a typed key and a tab switch,
// and where a tab switch's time goes.
// Reference and subject alternate, A B A B.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor, xdotool } from '../lib/app.mjs';
import { writePdf } from '../lib/pdf.mjs';
import { pairs, runBench } from './pairs.mjs';

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
const median = (v) => percentile(v, 50);
const fmt = (n) => n.toFixed(2);
// KIVO_BENCH_EDITOR=typing,tabs runs only those parts (open, typing, tabs, pdf, and
// addons, frame, tabtrace, tabaddons and tabways, only when named); open, typing, tabs and pdf by default.
const only = (process.env.KIVO_BENCH_EDITOR || 'open,typing,tabs,pdf').split(',');
const runs = (part) => only.includes(part);

// CPU time (ms, user + system, every thread) of the page's process and of the app's own (which
// puts the page's painted frames on the screen) so far: what a run of keys cost each of them,
// whatever else the machine does meanwhile.
const TICK_MS = 10;
const cpuMs = (pid, thread = null) => {
  const stat = readFileSync(thread === null ? `/proc/${pid}/stat` : `/proc/${pid}/task/${thread}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * TICK_MS;
};
const children = (pid) => execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)]).toString().split(/\s+/).filter(Boolean);

// The page styled otherwise for the frame part: what each of the page's costly looks costs a
// typed key's frame, and what a cheaper way of drawing the same page would save.
const FRAME_VARIANTS = {
  // The identical page: what the pairs' own noise is.
  same: '',
  noCardShadow: '.card { box-shadow: none !important; }',
  // The editor's own parts, when the editor itself is typed into.
  noGutters: '.cm-gutters { display: none !important; }',
  noCursorLayer: '.cm-cursorLayer { display: none !important; }',
  cursorNoBlink: '.cm-cursorLayer { animation: none !important; }',
  noActiveLine: '.cm-activeLine { background: none !important; }',
  noBackdrop: '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }',
  squareCards: '.card { border-radius: 0 !important; }',
  opaqueEditor: '.editor-card { background: #0c0d16 !important; }',
  hostPaintContained: '.editor-host { contain: strict !important; }',
  plainText: '.cm-editor { text-rendering: optimizeSpeed !important; font-kerning: none !important; font-variant-ligatures: none !important; }'
};

function source(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    out.push(i % 7 === 0 ? `// section ${i}` : `export function f${i}(a: number, b: string): string { return b.repeat(a + ${i}); }`);
  }
  return out.join('\n') + '\n';
}

const home = makeHome('kivo-bench-editor-');
await runBench(home, async (ctx) => {
  const root = join(home.home, 'proj');
  mkdirSync(join(root, 'tabs'), { recursive: true });
  // About 10 MiB of TypeScript.
  let big = '';
  for (let n = 1000; Buffer.byteLength(big) < 10 << 20; n += 1000) big = source(n * 10);
  big = big.slice(0, 10 << 20);
  big = big.slice(0, big.lastIndexOf('\n') + 1);
  const bigPath = join(root, 'big.ts');
  writeFileSync(bigPath, big);
  const longPath = join(root, 'long.ts');
  writeFileSync(longPath, source(100_000));
  const tabPaths = [];
  for (let i = 0; i < 30; i++) {
    const p = join(root, 'tabs', `t${i}.ts`);
    writeFileSync(p, `// tab ${i}\n` + source(3000));
    tabPaths.push(p);
  }
  const pdfPath = join(root, 'hundred.pdf');
  writePdf(pdfPath, 100);

  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await b.execute((t) => (window.__benchText = t), big);
  const firstLine = big.slice(0, big.indexOf('\n'));

  const goals = [];
  // 1. Open a 10 MiB file against a bare view of the same text from memory; each side's steps
  // are kept, and the bridge's part is measured apart: the read_file answer alone, next to
  // WebKit's own script message carrying the same text there and back.
  // The goal's figure is the first lines painted (the file's head shows first); the time until
  // the whole text is in and the tab can be edited is printed from the same pairs.
  if (runs('open')) {
    const steps = { app: [], bare: [] };
    const opened = { bare: [], whole: [] };
    const timed = (side) => (r) => (steps[side].push(r.steps), opened[side === 'bare' ? 'bare' : 'whole'].push(r.wholeMs ?? r.ms), r.ms);
    const openRatio = await pairs('open 10 MiB file until its first lines are painted vs bare view from memory',
      () => b.executeAsync((done) => window.__kivoTest.bench.viewTimed(window.__benchText).then(done)).then(timed('bare')),
      () => b.executeAsync((p, l, done) => window.__kivoTest.bench.openTimed(p, l).then(done), bigPath, firstLine).then(timed('app')));
    const wholeRatios = opened.whole.map((w, i) => w / opened.bare[i]);
    console.log(`open 10 MiB file until its whole text is in (editable) vs bare view: median ratio ${fmt(median(wholeRatios))}x ` +
      `(spread ${fmt(Math.min(...wholeRatios))}–${fmt(Math.max(...wholeRatios))}, ${wholeRatios.length} pairs); ` +
      `medians ${fmt(median(opened.whole))} ms against ${fmt(median(opened.bare))} ms (reported)`);
    const stepLine = (records) => Object.keys(records[0] ?? {}).map((k) => `${k} ${fmt(median(records.map((r) => r[k] ?? 0)))}`).join(', ');
    console.log(`open 10 MiB, median ms of each step: app: ${stepLine(steps.app)}; bare view: ${stepLine(steps.bare)}`);
    await pairs('the 10 MiB read_file answer alone vs a bare script message of the same text there and back',
      () => b.executeAsync((done) => window.__kivoTest.bench.echoTimed(window.__benchText).then(done)),
      () => b.executeAsync((p, r, done) => window.__kivoTest.bench.readTimed(p, r).then(done), bigPath, root));
    goals.push(['open ratio ≤ 1.5', openRatio <= 1.5]);
  }

  // The page's process and the app's own, whose CPU each run of keys is charged.
  const page = children(app.driver.proc.pid).flatMap(children).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  const kivo = readFileSync(`/proc/${page}/stat`, 'utf8').split(') ')[1].split(' ')[1];
  // The X server the painted frames end in, when it is this benchmark's own.
  const xserver = children(process.pid).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('Xvfb')) ?? null;
  // With KIVO_TRACE_PERF=1, the page process's main thread sampled while `work` runs, its samples
  // counted into `counts` by library (perf must be installed); with KIVO_TRACE_PERF=app, the app's
  // main thread instead, which takes the page's painted areas and draws them in the window.
  const perfData = join(home.home, 'editor-perf.data');
  const sampledThread = process.env.KIVO_TRACE_PERF === 'app' ? kivo : page;
  const sampledByLibrary = async (counts, work) => {
    const perf = process.env.KIVO_TRACE_PERF
      ? spawn('perf', ['record', '-F', '4000', '-t', String(sampledThread), '-o', perfData], { stdio: 'ignore' })
      : null;
    if (perf) await new Promise((r) => setTimeout(r, 300));
    const result = await work();
    if (!perf) return result;
    perf.kill('SIGINT');
    await new Promise((r) => perf.on('exit', r));
    const out = execFileSync('perf', ['script', '-i', perfData, '-F', 'ip,dso'], { maxBuffer: 1 << 28 }).toString();
    rmSync(perfData, { force: true });
    for (const line of out.split('\n')) {
      if (!line.trim()) continue;
      const dso = (/\(([^)]*)\)\s*$/.exec(line)?.[1] ?? line.trim()).split('/').pop();
      counts[dso] = (counts[dso] ?? 0) + 1;
    }
    return result;
  };
  const sampleLine = (counts) => {
    const total = Object.values(counts).reduce((a, n) => a + n, 0);
    return total ? `main thread samples (${total}): ${Object.entries(counts).sort((a, c) => c[1] - a[1]).slice(0, 14).map(([k, n]) => `${k} ${(100 * n / total).toFixed(1)}%`).join(', ')}` : '';
  };
  const typed = 'const typed = "the quick brown fox"; ';
  const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  // Types `typed` with real key events and waits until every key reached the page (or the late
  // ones land in the next run's view): each key's time to its painted frame, and the CPU per key
  // of the page's process and the app's. `length` reads the typed view's length in the page.
  const typeKeys = async (side, length) => {
    const before = await b.execute(length);
    const startedAt = await b.execute(() => (window.__kivoTest.bench.watchKeys(), window.__kivoTest.bench.bare.clock.reset(), performance.now()));
    const cpu0 = { page: cpuMs(page), main: cpuMs(page, page), app: cpuMs(kivo), x: xserver ? cpuMs(xserver) : 0 };
    xdotool('type', '--delay', '40', typed);
    await waitFor(`every typed key (${side})`, async () => (await b.execute(length)) >= before + typed.length, 180000, 250);
    // The last key's frame is painted before its length is read; the waits' own polls are in both sides.
    const cpu = {
      page: (cpuMs(page) - cpu0.page) / typed.length,
      main: (cpuMs(page, page) - cpu0.main) / typed.length,
      app: (cpuMs(kivo) - cpu0.app) / typed.length,
      x: xserver ? (cpuMs(xserver) - cpu0.x) / typed.length : NaN
    };
    // The editor's own updates and measures, timed in the page.
    const clock = await b.execute(() => window.__kivoTest.bench.bare.clock.read());
    cpu.update = clock.update / typed.length;
    cpu.measure = clock.measure / typed.length;
    const steps = await b.execute(() => window.__kivoTest.bench.keySteps());
    cpu.reactions = Object.values(steps).reduce((a, n) => a + n, 0) / typed.length;
    // Whether a session save ran meanwhile (its steps, when the typing part watches them).
    const saved = await b.execute((t) => (window.__benchSaves ?? []).some((m) => m.end >= t), startedAt);
    return { keys: await b.execute(() => window.__kivoTest.bench.keyTimes()), phases: await b.execute(() => window.__kivoTest.bench.keyPhases()), cpu, saved };
  };
  const longOpen = async () => {
    await b.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), longPath);
    await waitFor('the long file', () => b.execute(() => !!document.querySelector('.editor-host .cm-line')));
    // The bare views' text stays in the page, so each run costs no transfer of 8 MB.
    await b.execute((p) => void (window.__benchLong = window.__kivoTest.text(p)), longPath);
  };
  const bareLength = () => window.__kivoTest.bench.bare.typedLength();
  const shownLength = () => window.__kivoTest.bench.shownLength();
  // Each run types into an empty last line, as the bare view's does: the line the runs before
  // typed grows by the whole text every run, and a longer line costs every key more.
  const newLastLine = async () => {
    await b.execute(() => document.querySelector('.editor-host .cm-content')?.focus());
    const end = await b.execute(shownLength);
    xdotool('key', 'ctrl+End', 'Return');
    await waitFor('a new last line', async () => (await b.execute(shownLength)) > end, 30000, 50);
  };

  // 2a. What each of the editor's own extensions costs a key: a bare view built with it (or with
  // a set of them) against the bare view, both in the editor's place, typed into the same way;
  // the figure is the CPU per key of the page process's main thread, where the scripts run. KIVO_BENCH_ADDONS names the sets to measure
  // (`a,b;c`), by default each add-on alone and all that a large code document has.
  if (runs('addons')) {
    await longOpen();
    const known = await b.execute(() => window.__kivoTest.bench.bare.addOns);
    const sets = process.env.KIVO_BENCH_ADDONS
      ? process.env.KIVO_BENCH_ADDONS.split(';').map((set) => set.split(','))
      : [...known.each.map((n) => [n]), known.largeDocument];
    const bareRun = async (addOns) => {
      await b.executeAsync((a, done) => window.__kivoTest.bench.bare.typeInto(window.__benchLong, a).then(() => done(true)), addOns);
      const run = await typeKeys(addOns.join('+') || 'bare', bareLength);
      await b.execute(() => window.__kivoTest.bench.bare.close());
      return { ...run.cpu, p95: percentile(run.keys, 95), p99: percentile(run.keys, 99) };
    };
    const costs = [];
    for (const set of sets) {
      const name = set.length === known.largeDocument.length && set.every((n, i) => n === known.largeDocument[i]) ? 'all of a large document' : set.join('+');
      // Each pair's runs in the order the pairs helper made them: reference and subject, or the other way.
      const runs = { bare: [], with: [] };
      console.log(`(load average ${loadAverage()})`);
      await pairs(`typing into 100,000 lines, page main thread CPU per key: bare view with ${name} vs the bare view`,
        async () => (runs.bare.push(await bareRun([])), runs.bare.at(-1).main),
        async () => (runs.with.push(await bareRun(set)), runs.with.at(-1).main));
      const extra = (k) => median(runs.with.map((r, i) => r[k] - runs.bare[i][k]));
      // What the set costs a key's wait for its painted frame, as the typing goal counts it.
      const keyLine = (k) => {
        const ratios = runs.with.map((r, i) => r[k] / runs.bare[i][k]);
        return `${k} ${fmt(median(runs.with.map((r) => r[k])))} against ${fmt(median(runs.bare.map((r) => r[k])))} ms (ratio ${fmt(median(ratios))}x, spread ${fmt(Math.min(...ratios))}–${fmt(Math.max(...ratios))})`;
      };
      console.log(`  key to painted frame with ${name}: ${keyLine('p95')}, ${keyLine('p99')}; page process CPU ${keyLine('page')}`);
      costs.push(`${name} ${fmt(extra('main'))} (${fmt(extra('page'))}; in the editor's updates ${fmt(extra('update'))}, measures ${fmt(extra('measure'))})`);
    }
    console.log(`page CPU per key over the bare view's, median of pairs, ms: main thread (whole process; timed in the page): ${costs.join(', ')}`);
  }

  // 2c. Asked for by name, what a typed key's frame costs with the page styled otherwise: a bare
  // view in the editor's place typed into with a style sheet added to the page (one of
  // FRAME_VARIANTS, or those KIVO_BENCH_FRAME names) against the page as it is, in pairs. Each
  // run tells the key's wait for its frame and the frame itself (callbacks, style, layout, paint,
  // hand-over), and the CPU per key of the page's main thread, the page's and the app's process
  // and the X server, where the painted frames end.
  if (runs('frame')) {
    await longOpen();
    // KIVO_BENCH_FRAME_VIEW=app types into the editor itself instead, each run into a new last line.
    const inApp = process.env.KIVO_BENCH_FRAME_VIEW === 'app';
    if (inApp) {
      await b.$('.editor-host .cm-content').click();
      xdotool('key', 'ctrl+End');
    }
    const names = process.env.KIVO_BENCH_FRAME ? process.env.KIVO_BENCH_FRAME.split(',') : Object.keys(FRAME_VARIANTS);
    const setSheet = (css) => b.execute((c) => {
      const sheet = (window.__benchFrameSheet ??= new CSSStyleSheet());
      sheet.replaceSync(c);
      if (!document.adoptedStyleSheets.includes(sheet)) document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }, css);
    const figures = [];
    for (const name of names) {
      const css = FRAME_VARIANTS[name];
      if (css === undefined) throw new Error(`no frame variant named ${name}`);
      const seen = { as: [], with: [] };
      const samples = { as: {}, with: {} };
      const frameRun = async (side, sheet) => {
        await setSheet(sheet);
        if (inApp) await newLastLine();
        else await b.executeAsync((done) => window.__kivoTest.bench.bare.typeInto(window.__benchLong).then(() => done(true)));
        const run = await sampledByLibrary(samples[side], () => typeKeys(side, inApp ? shownLength : bareLength));
        // With KIVO_BENCH_SHOTS, the window of each side's first run, to compare how the page looks.
        if (process.env.KIVO_BENCH_SHOTS && seen[side].length === 0) await app.screenshot(`frame-${side === 'as' ? 'as-is' : name}`);
        if (!inApp) await b.execute(() => window.__kivoTest.bench.bare.close());
        seen[side].push(run);
        return run.cpu.main;
      };
      console.log(`(load average ${loadAverage()})`);
      await pairs(`typing into 100,000 lines of ${inApp ? 'the editor' : 'a bare view'}, page main thread CPU per key: with ${name} vs the page as it is`,
        () => frameRun('as', ''), () => frameRun('with', css));
      const m = (side, f) => fmt(median(seen[side].map(f)));
      const line = (side) => `key p50 ${m(side, (r) => median(r.keys))} ms (its handling ${m(side, (r) => median(r.phases.map((p) => p.handled)))}, ` +
        `then its wait ${m(side, (r) => median(r.phases.map((p) => p.toFrame)))}, ` +
        `its frame ${m(side, (r) => median(r.phases.map((p) => p.frame)))}), CPU per key: main thread ${m(side, (r) => r.cpu.main)}, ` +
        `page ${m(side, (r) => r.cpu.page)}, app ${m(side, (r) => r.cpu.app)}, X server ${m(side, (r) => r.cpu.x)}`;
      figures.push(`${name}: ${line('with')}; as it is: ${line('as')}`);
      for (const side of ['as', 'with']) if (sampleLine(samples[side])) figures.push(`  ${side === 'as' ? 'as it is' : name}: ${sampleLine(samples[side])}`);
    }
    await setSheet('');
    console.log(`(load average ${loadAverage()})`);
    console.log(`a typed key's frame, medians of runs:\n  ${figures.join('\n  ')}`);
  }

  // 2b. Typing into a 100,000-line file with real key events, against a bare view of the same
  // text standing in the editor's host (the app's view hidden) and typed into the same way. Each side's figure is the
  // p95 of its run's keys; the p99 over all of the app's keys is the goal's figure.
  if (runs('typing')) {
    await longOpen();
    // The session's saves (every 20 s, and reading the whole dirty tab when it changed) run in
    // the page's main thread: a run of keys that one fell in is told apart.
    await b.execute(() => {
      window.__benchSaves = [];
      new PerformanceObserver((list) => {
        for (const m of list.getEntries()) if (m.name.startsWith('kivo-save-')) window.__benchSaves.push({ start: m.startTime, end: m.startTime + m.duration });
      }).observe({ type: 'measure' });
    });
    const withSave = { app: [], bare: [] };
    const withoutSave = { app: [], bare: [] };
    await b.$('.editor-host .cm-content').click();
    xdotool('key', 'ctrl+End');
    const allKeys = { app: [], bare: [] };
    const allPhases = { app: [], bare: [] };
    const parts = ['page', 'main', 'app', 'x', 'update', 'measure', 'reactions'];
    const perKey = Object.fromEntries(['app', 'bare'].map((side) => [side, Object.fromEntries(parts.map((k) => [k, []]))]));
    const samples = { app: {}, bare: {} };
    // Each run's p99 too, in the order of the pairs, for the p99 ratio of each pair.
    const runP99 = { app: [], bare: [] };
    const typeRun = async (side, length) => {
      const { keys, phases, cpu, saved } = await sampledByLibrary(samples[side], () => typeKeys(side, length));
      runP99[side].push(percentile(keys, 99));
      (saved ? withSave : withoutSave)[side].push(...keys);
      for (const k of parts) perKey[side][k].push(cpu[k]);
      allKeys[side].push(...keys);
      allPhases[side].push(...phases);
      return percentile(keys, 95);
    };
    const p95Ratio = await pairs('typing into 100,000 lines, key p95 vs a bare view in the editor\'s place',
      async () => {
        await b.executeAsync((done) => window.__kivoTest.bench.bare.typeInto(window.__benchLong).then(() => done(true)));
        const p95 = await typeRun('bare', bareLength);
        await b.execute(() => window.__kivoTest.bench.bare.close());
        return p95;
      },
      async () => {
        await newLastLine();
        return typeRun('app', shownLength);
      }, { goal: 1.2 });
    const p99Ratios = runP99.app.map((a, i) => a / runP99.bare[i]);
    console.log(`typing into 100,000 lines, key p99 vs a bare view in the editor's place: median ratio ${fmt(median(p99Ratios))}x ` +
      `(spread ${fmt(Math.min(...p99Ratios))}–${fmt(Math.max(...p99Ratios))}, ${p99Ratios.length} pairs); medians: subject ${fmt(median(runP99.app))} ms, ` +
      `reference ${fmt(median(runP99.bare))} ms; goal <= 1.2x: ${median(p99Ratios) <= 1.2 ? 'met' : 'MISSED'}`);
    const keyP99 = percentile(allKeys.app, 99);
    console.log(`(load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
    console.log(`typing into 100,000 lines: keystroke to painted frame p50 ${fmt(median(allKeys.app))} ms, p99 ${fmt(keyP99)} ms, worst ${fmt(Math.max(...allKeys.app))} ms ` +
      `(${allKeys.app.length} keys; bare view p50 ${fmt(median(allKeys.bare))} ms, p99 ${fmt(percentile(allKeys.bare, 99))} ms; goal p99 ≤ 16)`);
    const cpuRatios = perKey.app.page.map((a, i) => a / perKey.bare.page[i]);
    const mainRatios = perKey.app.main.map((a, i) => a / perKey.bare.main[i]);
    console.log(`typing into 100,000 lines, CPU per key (median of runs): page process ${fmt(median(perKey.app.page))} ms against the bare view's ` +
      `${fmt(median(perKey.bare.page))} (ratio ${fmt(median(cpuRatios))}x, spread ${fmt(Math.min(...cpuRatios))}–${fmt(Math.max(...cpuRatios))}); ` +
      `its main thread ${fmt(median(perKey.app.main))} ms against ${fmt(median(perKey.bare.main))} (ratio ${fmt(median(mainRatios))}x, spread ` +
      `${fmt(Math.min(...mainRatios))}–${fmt(Math.max(...mainRatios))}); app process ${fmt(median(perKey.app.app))} ms against ${fmt(median(perKey.bare.app))}; X server ${fmt(median(perKey.app.x))} ms against ${fmt(median(perKey.bare.x))}`);
    console.log(`typing into 100,000 lines, the editor's own time per key in the page (median of runs): updates ${fmt(median(perKey.app.update))} ms ` +
      `against the bare view's ${fmt(median(perKey.bare.update))}, measures ${fmt(median(perKey.app.measure))} ms against ${fmt(median(perKey.bare.measure))}; ` +
      `the tabs' and notes' reactions to an edit ${fmt(median(perKey.app.reactions))} ms`);
    const phaseName = { handled: 'its handling', toFrame: 'then its wait for the frame', frame: 'its frame' };
    const phaseLine = (side) => Object.keys(phaseName).map((k) => {
      const v = allPhases[side].map((p) => p[k]);
      return `${phaseName[k]} p50 ${fmt(median(v))}, p99 ${fmt(percentile(v, 99))}`;
    }).join(', ');
    console.log(`typing into 100,000 lines, each key in three, ms: the editor ${phaseLine('app')}; bare view ${phaseLine('bare')}`);
    for (const side of ['app', 'bare']) if (sampleLine(samples[side])) console.log(`  ${side === 'app' ? 'the editor' : 'bare view'}: ${sampleLine(samples[side])}`);
    const splitLine = (side) => [['without a session save', withoutSave], ['with one', withSave]]
      .map(([name, keys]) => `${name} ${keys[side].length ? `p50 ${fmt(median(keys[side]))}, p99 ${fmt(percentile(keys[side], 99))} (${keys[side].length} keys)` : 'none'}`).join('; ');
    console.log(`typing into 100,000 lines, keys of runs: the editor ${splitLine('app')}; bare view ${splitLine('bare')}`);
    goals.push(['typing p99 ≤ 16 ms', keyP99 <= 16]);
    goals.push(['typing key p95 ≤ 1.2× the bare view', p95Ratio <= 1.2]);
    goals.push(['typing key p99 ≤ 1.2× the bare view', median(p99Ratios) <= 1.2]);
    goals.push(['typing page CPU per key ≤ 1.3× the bare view', median(cpuRatios) <= 1.3]);

    // A session save of the dirty 7 MB tab, a key typed before each so that its draft is new:
    // the longest gap of a 1 ms timer while it runs (the page's longest task) against an idle span.
    await b.execute(() => {
      window.__benchSteps = [];
      new PerformanceObserver((list) => {
        for (const m of list.getEntries()) if (m.name.startsWith('kivo-save-')) window.__benchSteps.push({ name: m.name, start: m.startTime, end: m.startTime + m.duration });
      }).observe({ type: 'measure' });
    });
    const timerGap = (save) => b.executeAsync((withSave, done) => {
      let tick = performance.now();
      let worst = 0;
      let worstAt = 0;
      const timer = setInterval(() => {
        const now = performance.now();
        if (now - tick > worst) [worst, worstAt] = [now - tick, now];
        tick = now;
      }, 1);
      const t0 = performance.now();
      const work = withSave ? window.__kivoTest.saveSession() : new Promise((r) => setTimeout(() => r(true), 400));
      work.then((ok) => setTimeout(() => {
        clearInterval(timer);
        const steps = window.__benchSteps.filter((m) => m.end >= t0 && m.start <= worstAt && worstAt - worst <= m.end);
        done({ worst, ok, spent: performance.now() - t0, in: [...new Set(steps.map((m) => m.name.replace('kivo-save-', '')))].join('+') });
      }, 50));
    }, save);
    const saves = [];
    await pairs('a session save of the dirty 100,000-line tab, longest 1 ms timer gap vs an idle span',
      async () => (await timerGap(false)).worst,
      async () => {
        const length = () => window.__kivoTest.bench.shownLength();
        await b.execute(() => document.querySelector('.editor-host .cm-content')?.focus());
        const before = await b.execute(length);
        xdotool('type', 'x');
        await waitFor('the typed key', async () => (await b.execute(length)) > before, 30000, 20);
        const s = await timerGap(true);
        if (!s.ok) throw new Error('the save stored nothing');
        saves.push(s);
        return s.worst;
      });
    console.log(`(load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
    console.log(`session saves of the dirty tab: longest gap ${saves.map((s) => `${fmt(s.worst)} ms (in ${s.in || 'none of the steps'}; save ${fmt(s.spent)} ms)`).join(', ')}`);
  }

  // 3. Switching among 30 open tabs, against 30 bare views swapped the same way in the
  // editor's place. Each side's figure is the p95 of a round of 30 switches.
  if (runs('tabs')) {
    for (const p of tabPaths) await b.executeAsync((x, done) => window.__kivoTest.openFile(x).then(() => done(true)), p);
    const switches = { app: [], bare: [] };
    let round = 0;
    const switchRound = async (side, timed) => {
      const times = [];
      for (let i = 0; i < 30; i++) {
        const j = (i * 7 + round) % 30;
        times.push(await b.executeAsync(timed, j, tabPaths[j], `// tab ${j}`));
      }
      round++;
      switches[side].push(...times);
      return percentile(times, 95);
    };
    await pairs('switching among 30 tabs, switch p95 vs bare views in the editor\'s place',
      async () => {
        await b.executeAsync((ids, done) => window.__kivoTest.bench.bare.makeTabs(ids.map((id) => window.__kivoTest.text(id))).then(() => done(true)), tabPaths);
        const p95 = await switchRound('bare', (j, p, l, done) => window.__kivoTest.bench.bare.switchTimed(j, l).then(done));
        await b.execute(() => window.__kivoTest.bench.bare.close());
        return p95;
      },
      () => switchRound('app', (j, p, l, done) => window.__kivoTest.bench.switchTimed(p, l).then(done)));
    const switchP95 = percentile(switches.app, 95);
    console.log(`switching among 30 tabs: p50 ${fmt(median(switches.app))} ms, p95 ${fmt(switchP95)} ms (${switches.app.length} switches; ` +
      `bare views p50 ${fmt(median(switches.bare))} ms, p95 ${fmt(percentile(switches.bare, 95))} ms; goal p95 ≤ 16)`);
    goals.push(['tab switch p95 ≤ 16 ms', switchP95 <= 16]);
  }

  // 3b. Asked for by name, a trace rather than a figure: where a tab switch's time goes, on both
  // sides in turn (the switch's own call, the page's reactions to it, the wait for the frame, the
  // frame's callbacks, the engine's style, layout and paint after them) and in the tabs' own
  // steps. With KIVO_TRACE_PERF=1 the page process's main thread is sampled during each round,
  // its samples counted by library (perf must be installed).
  if (runs('tabtrace')) {
    if (!runs('tabs')) for (const p of tabPaths) await b.executeAsync((x, done) => window.__kivoTest.openFile(x).then(() => done(true)), p);
    const rounds = Number(process.env.KIVO_BENCH_TRACE_ROUNDS || 6);
    const traced = { app: [], bare: [] };
    const samples = { app: {}, bare: {} };
    let round = 0;
    const sampled = (side, work) => sampledByLibrary(samples[side], work);
    const traceRound = (side, call) => sampled(side, async () => {
      for (let i = 0; i < 30; i++) {
        const j = (i * 7 + round) % 30;
        traced[side].push(await b.executeAsync(call, j, tabPaths[j]));
      }
    });
    for (let r = 0; r < rounds; r++) {
      const bareRound = async () => {
        await b.executeAsync((ids, done) => window.__kivoTest.bench.bare.makeTabs(ids.map((id) => window.__kivoTest.text(id))).then(() => done(true)), tabPaths);
        await traceRound('bare', (j, p, done) => window.__kivoTest.bench.bare.switchPhases(j).then(done));
        await b.execute(() => window.__kivoTest.bench.bare.close());
      };
      const appRound = () => traceRound('app', (j, p, done) => window.__kivoTest.bench.switchPhases(p).then(done));
      if (r % 2 === 0) { await bareRound(); await appRound(); } else { await appRound(); await bareRound(); }
      round++;
    }
    console.log(`(load average ${loadAverage()})`);
    for (const side of ['bare', 'app']) {
      const recs = traced[side];
      const keys = Object.keys(recs[0]).filter((k) => k !== 'steps');
      console.log(`tab switch trace, ${side === 'app' ? 'the editor' : 'bare views'} (${recs.length} switches), ms p50 / p95: ` +
        keys.map((k) => `${k} ${fmt(median(recs.map((x) => x[k])))} / ${fmt(percentile(recs.map((x) => x[k]), 95))}`).join(', '));
      const steps = [...new Set(recs.flatMap((x) => Object.keys(x.steps ?? {})))];
      if (steps.length) console.log(`  its steps inside the call, p50 / p95: ${steps.map((k) => `${k} ${fmt(median(recs.map((x) => x.steps[k] ?? 0)))} / ${fmt(percentile(recs.map((x) => x.steps[k] ?? 0), 95))}`).join(', ')}`);
      const line = sampleLine(samples[side]);
      if (line) console.log(`  ${line}`);
    }
  }

  // 3c. Asked for by name, what the editor's own extensions cost a tab switch: 30 bare views
  // built with a set of them against 30 bare views, each switched among as in 3. KIVO_BENCH_ADDONS
  // names the sets (`a,b;c`); by default the grammar with its colours, the code mode's gutters
  // and active line, the theme, and all that a code document has.
  if (runs('tabaddons')) {
    if (!runs('tabs') && !runs('tabtrace')) for (const p of tabPaths) await b.executeAsync((x, done) => window.__kivoTest.openFile(x).then(() => done(true)), p);
    const known = await b.execute(() => window.__kivoTest.bench.bare.addOns);
    const sets = process.env.KIVO_BENCH_ADDONS
      ? process.env.KIVO_BENCH_ADDONS.split(';').map((set) => set.split(','))
      : [['language', 'syntaxColours'], ['codeMode'], ['theme'], known.codeDocument];
    let round = 0;
    const bareRound = async (addOns) => {
      await b.executeAsync((ids, a, done) => window.__kivoTest.bench.bare.makeTabs(ids.map((id) => window.__kivoTest.text(id)), a).then(() => done(true)), tabPaths, addOns);
      const times = [];
      for (let i = 0; i < 30; i++) {
        const j = (i * 7 + round) % 30;
        times.push(await b.executeAsync((k, done) => window.__kivoTest.bench.bare.switchPhases(k).then(done), j));
      }
      round++;
      await b.execute(() => window.__kivoTest.bench.bare.close());
      return times;
    };
    const costs = [];
    for (const set of sets) {
      const name = set.length === known.codeDocument.length && set.every((n, i) => n === known.codeDocument[i]) ? 'all of a code document' : set.join('+');
      const seen = { bare: [], with: [] };
      console.log(`(load average ${loadAverage()})`);
      await pairs(`switching among 30 tabs, switch p95: bare views with ${name} vs bare views`,
        async () => { const t = await bareRound([]); seen.bare.push(...t); return percentile(t.map((x) => x.total), 95); },
        async () => { const t = await bareRound(set); seen.with.push(...t); return percentile(t.map((x) => x.total), 95); });
      const m = (side, k) => fmt(median(seen[side].map((x) => x[k])));
      costs.push(`${name}: switch ${m('with', 'total')} against ${m('bare', 'total')} (its call ${m('with', 'call')} against ${m('bare', 'call')}, ` +
        `frame ${m('with', 'render')} against ${m('bare', 'render')}; ${m('with', 'lines')} lines drawn against ${m('bare', 'lines')})`);
    }
    console.log(`a tab switch with the editor's own extensions, median ms: ${costs.join('; ')}`);
  }

  // 3d. Asked for by name, how a switch puts one view in the place of another: 30 bare views built
  // as a code document is, each taken out of the page when another is shown (as the app did),
  // against the same views all kept in the page, those not shown skipped by the engine.
  if (runs('tabways')) {
    if (!runs('tabs') && !runs('tabtrace') && !runs('tabaddons')) for (const p of tabPaths) await b.executeAsync((x, done) => window.__kivoTest.openFile(x).then(() => done(true)), p);
    const known = await b.execute(() => window.__kivoTest.bench.bare.addOns);
    const addOns = process.env.KIVO_BENCH_ADDONS ? process.env.KIVO_BENCH_ADDONS.split(',').filter(Boolean) : known.codeDocument;
    let round = 0;
    // KIVO_BENCH_WAYS names the two to pair (by default `remove,hidden`); `plain` is `remove`
    // with the page's FRAME_VARIANTS.plainText sheet.
    const [wayA, wayB] = (process.env.KIVO_BENCH_WAYS || 'remove,hidden').split(',');
    const seen = { [wayA]: [], [wayB]: [] };
    // The page's main thread CPU per switch: on a loaded machine the times say more of the others.
    const cpu = { [wayA]: [], [wayB]: [] };
    const wayRound = async (way) => {
      const how = way === 'plain' ? 'remove' : way;
      await b.execute((c) => {
        const sheet = (window.__benchFrameSheet ??= new CSSStyleSheet());
        sheet.replaceSync(c);
        if (!document.adoptedStyleSheets.includes(sheet)) document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      }, way === 'plain' ? FRAME_VARIANTS.plainText : '');
      await b.executeAsync((ids, a, h, done) => window.__kivoTest.bench.bare.makeTabs(ids.map((id) => window.__kivoTest.text(id)), a, h).then(() => done(true)), tabPaths, addOns, how);
      const times = [];
      const cpu0 = cpuMs(page, page);
      for (let i = 0; i < 30; i++) {
        const j = (i * 7 + round) % 30;
        times.push(await b.executeAsync((k, done) => window.__kivoTest.bench.bare.switchPhases(k).then(done), j));
      }
      cpu[way].push((cpuMs(page, page) - cpu0) / 30);
      // With KIVO_BENCH_SHOTS, the window after each way's first round, to see that the shown view is drawn.
      if (process.env.KIVO_BENCH_SHOTS && round < 2) await app.screenshot(`tabways-${way}`);
      round++;
      await b.execute(() => window.__kivoTest.bench.bare.close());
      seen[way].push(...times);
      return percentile(times.map((x) => x.total), 95);
    };
    console.log(`(load average ${loadAverage()})`);
    await pairs(`switching among 30 bare code views, switch p95: ${wayB} vs ${wayA}`, () => wayRound(wayA), () => wayRound(wayB));
    const m = (how, k, p = 50) => fmt(percentile(seen[how].map((x) => x[k]), p));
    for (const how of [wayA, wayB])
      console.log(`  ${how}: switch p50 ${m(how, 'total')} / p95 ${m(how, 'total', 95)} ms; its call ${m(how, 'call')}, frame callbacks ${m(how, 'callbacks')}, ` +
        `style, layout and paint ${m(how, 'render')} (p95 ${m(how, 'render', 95)}); page main thread CPU per switch ${fmt(median(cpu[how]))} ms ` +
        `(runs ${cpu[how].map(fmt).join(', ')})`);
    console.log(`(load average ${loadAverage()})`);
  }

  // 4. A 100-page PDF's first page against pdf.js's own render of it from memory.
  if (runs('pdf')) {
    const pdfRatio = await pairs('100-page PDF first page vs pdf.js from memory',
      () => b.executeAsync((p, r, done) => window.__kivoTest.bench.pdfReference(p, r).then(done), pdfPath, root),
      () => b.executeAsync((p, done) => window.__kivoTest.bench.pdfTimed(p).then(done), pdfPath));

    goals.push(['pdf ratio ≤ 2', pdfRatio <= 2]);
  }

  return goals;
});
