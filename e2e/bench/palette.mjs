// The quick-open palette over 50,000 paths (three open projects of 16,700 files each), in the
// real window: keystroke to painted list with real key events, files and commands against the
// same palette listing commands only (the cost of the page's own keystroke handling) and against
// the same keys typed into a bare text field and into a plain list of the same rows in the same
// place; the same keys again with one thing of the palette's
// look switched off at a time, to show where a keystroke's frame goes; and the
// ranking of the 50,000 paths against `fzf --filter` on the same list and query (fzf as the
// command-line tool, its start included). First of all, the first quick-open list of a
// 27,000-file git repository through the page, from the call to the parsed answer, against
// `git ls-files` of the same tree (the program's start included). Reference and subject
// alternate, A B A B.
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { startApp, makeHome, waitFor, xdotool } from '../lib/app.mjs';
import { appGroup, groupProcesses } from '../lib/procs.mjs';
import { pairs, runBench } from './pairs.mjs';

const PAIRS = Number(process.env.KIVO_BENCH_PAIRS || 5);
const PER_PROJECT = 16_700;
const REPO_FILES = 27_000;

// A git repository of REPO_FILES files laid out as a real one is: packages of source folders a
// few levels deep, names of varied length, committed.
function makeRepo(root) {
  const made = new Set();
  for (let i = 0; i < REPO_FILES; i++) {
    const d = Math.floor(i / 10);
    const dir = join(root, 'packages', `package-${String(d % 37).padStart(2, '0')}`, d % 3 ? 'src' : 'test',
      `feature_${Math.floor(d / 37) % 73}`, d % 5 ? `components/part${d % 11}` : '');
    if (!made.has(dir)) mkdirSync(dir, { recursive: true }), made.add(dir);
    writeFileSync(join(dir, `${['index', 'request_handlers', 'model_view', 'reducer.helpers', 'a'][i % 5]}_${i}.${['ts', 'tsx', 'json', 'md'][i % 4]}`), '');
  }
  const git = (...args) => execFileSync('git', args, { cwd: root, stdio: 'ignore' });
  git('init', '-q');
  git('add', '-A');
  git('-c', 'user.email=b@example.com', '-c', 'user.name=b', 'commit', '-q', '-m', 'tree');
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] : NaN;
}
const median = (v) => percentile(v, 50);
const fmt = (n) => n.toFixed(2);

// The web process's CPU time (ms) and minor page faults so far: what a round of keys cost it,
// whatever else the machine is doing meanwhile.
const TICK_MS = 10;
function webCost(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { cpu: (Number(f[11]) + Number(f[12])) * TICK_MS, faults: Number(f[7]) };
}

function report(label, a, b) {
  const ratios = a.map((r, i) => b[i] / r).sort((x, y) => x - y);
  console.log(`${label}: reference median ${fmt(median(a))} ms, subject median ${fmt(median(b))} ms, ` +
    `ratio median ${fmt(median(ratios))} (spread ${fmt(ratios[0])}–${fmt(ratios[ratios.length - 1])}, ${a.length} pairs)`);
  return median(ratios);
}

try {
  execFileSync('fzf', ['--version'], { stdio: 'ignore' });
} catch {
  console.error('palette bench: fzf is missing (Debian package fzf; scripts/setup.sh installs it)');
  process.exit(1);
}

const home = makeHome('kivo-bench-palette-');
await runBench(home, async (ctx) => {
  const repo = join(home.home, 'repo');
  makeRepo(repo);
  const roots = ['shop', 'api', 'docs'].map((name) => join(home.home, name));
  for (const root of process.env.KIVO_BENCH_PALETTE === 'quickopen' ? [] : roots) {
    for (let i = 0; i < PER_PROJECT; i++) {
      const dir = join(root, 'src', `pkg${i % 100}`, `mod${i % 7}`);
      if (i < 700) mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `component${i}.ts`), '');
    }
  }
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);

  // The first quick-open list, as the palette asks for one when it has none kept: the command
  // through the bridge until its answer is parsed in the page, against `git ls-files`. Each
  // answer is checked against the first: the same paths in the same order.
  let answer = null;
  const listed = async () => {
    const r = await b.executeAsync((root, done) => {
      const t0 = performance.now();
      window.__KIVO__.invoke('list_files_recursive', { root, max: 20000 }).then(
        (list) => done({ ms: performance.now() - t0, list }),
        (e) => done({ error: String(e) }));
    }, repo);
    if (r.error) throw new Error(`list_files_recursive failed: ${r.error}`);
    // Of the paths below the repository, so that runs in other temporary folders compare.
    const digest = createHash('sha256').update(r.list.map((p) => p.startsWith(repo) ? p.slice(repo.length) : p).join('\0')).digest('hex').slice(0, 16);
    answer ??= { count: r.list.length, digest };
    if (digest !== answer.digest) throw new Error('the quick-open list changed between runs');
    return r.ms;
  };
  const lsFiles = () => {
    const t0 = performance.now();
    const r = spawnSync('git', ['ls-files'], { cwd: repo, maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error(`git ls-files failed: ${r.stderr}`);
    return performance.now() - t0;
  };
  console.log(`(load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
  const quickOpenRatio = await pairs(`first quick-open list of a ${REPO_FILES}-file git repository through the page vs git ls-files of the same tree`,
    async () => lsFiles(), listed, { goal: 2.5, count: Math.max(PAIRS, 7) });
  console.log(`the quick-open answer: ${answer.count} paths, sha256 of the list ${answer.digest} (the same in every run)`);
  // Where the answer's time goes in the page: parsing the same JSON text there, alone.
  const parseMs = await b.executeAsync((root, done) => {
    window.__KIVO__.invoke('list_files_recursive', { root, max: 20000 }).then((list) => {
      const text = JSON.stringify(list);
      const times = [];
      for (let i = 0; i < 5; i++) {
        const t0 = performance.now();
        JSON.parse(text);
        times.push(performance.now() - t0);
      }
      done({ ms: times.sort((x, y) => x - y)[2], bytes: text.length });
    });
  }, repo);
  console.log(`  of which JSON.parse of the ${(parseMs.bytes / 1e6).toFixed(2)} MB answer in the page alone: median ${fmt(parseMs.ms)} ms (reported)`);

  // KIVO_BENCH_PALETTE=quickopen measures only the list above.
  if (process.env.KIVO_BENCH_PALETTE === 'quickopen') {
    console.log(`${quickOpenRatio <= 2.5 ? 'met' : 'MISSED'}: first quick-open list ≤ 2.5× git ls-files`);
  } else {
    for (const root of roots) await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);

    await b.$('[data-testid="search-pill"]').click();
    await waitFor('50,000 paths in the palette', async () => (await b.execute(() => window.__kivoTest.bench.palette.fileCount())) >= 50_000, 60000);
    const input = await b.$('[data-testid="palette-input"]');
    await input.click();
    await b.execute(() => window.__kivoTest.bench.watchKeys());

    // Keystrokes, A B A B: the same letters after ">" (commands only), then after "/" (files and
    // commands: the leading slash is dropped from the term, so the list is the one for the bare
    // letters). Both rounds leave the field holding its prefix: a Backspace that empties a text
    // field costs WebKit a slow frame whatever the field belongs to, measured on its own below.
    const setField = (v) =>
      b.execute((v) => {
        const el = document.querySelector('[data-testid="palette-input"]');
        el.focus();
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, v);
    const keyCount = async () => (await b.execute(() => window.__kivoTest.bench.keyTimes())).length;
    const typeRound = async (prefix) => {
      await setField(prefix);
      const before = await keyCount();
      xdotool('type', '--delay', '60', 'comp42');
      for (let i = 0; i < 6; i++) xdotool('key', '--delay', '60', 'BackSpace');
      await waitFor('the round’s key timings', async () => (await keyCount()) >= before + 12, 30000);
      return (await b.execute(() => window.__kivoTest.bench.keyTimes())).slice(before, before + 12);
    };
    const a = [];
    const s = [];
    const all = [];
    for (let i = 0; i < PAIRS; i++) {
      a.push(percentile(await typeRound('>'), 95));
      const keys = await typeRound('/');
      all.push(...keys);
      s.push(percentile(keys, 95));
    }
    report('keystroke to painted list p95: 50,000 files vs commands only', a, s);
    const p95 = percentile(all, 95);
    console.log(`keystroke to painted list over 50,000 paths: p50 ${fmt(median(all))} ms, p95 ${fmt(p95)} ms (${all.length} keys; goal p95 ≤ 16)`);

    // Focuses the field `selector` names with `value` in it, as typed; '#bench-bare-field' is a
    // bare text field of the page's own, outside the palette, made on first use.
    const focusField = (selector, value) =>
      b.execute((sel, v) => {
        let el = document.querySelector(sel);
        if (!el) {
          el = document.createElement('input');
          el.id = 'bench-bare-field';
          el.style.cssText = 'position:fixed;left:16px;top:16px;width:240px;z-index:1000';
          document.body.append(el);
        }
        el.focus();
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, selector, value);

    // The same keys typed into a bare text field of the page, outside the palette: what a
    // keystroke into a focused field costs this window before any list is drawn.
    const bareRound = async () => {
      await focusField('#bench-bare-field', '/');
      const before = await keyCount();
      xdotool('type', '--delay', '60', 'comp42');
      for (let i = 0; i < 6; i++) xdotool('key', '--delay', '60', 'BackSpace');
      await waitFor('the round’s key timings', async () => (await keyCount()) >= before + 12, 30000);
      const keys = (await b.execute(() => window.__kivoTest.bench.keyTimes())).slice(before, before + 12);
      await b.execute(() => document.getElementById('bench-bare-field')?.remove());
      return keys;
    };
    const bareP95 = [];
    const paletteP95 = [];
    for (let i = 0; i < PAIRS; i++) {
      bareP95.push(percentile(await bareRound(), 95));
      paletteP95.push(percentile(await typeRound('/'), 95));
    }
    report('keystroke to painted p95: palette over 50,000 files vs a bare text field', bareP95, paletteP95);

    // The same keys into a plain list laid over the palette's own place, its rows given the
    // palette's answers for each query (ranked beforehand): what repainting those rows there costs.
    const queries = ['/', '/c', '/co', '/com', '/comp', '/comp4', '/comp42'];
    const plainRound = async () => {
      await b.execute((q) => window.__kivoTest.bench.palette.plainList(q, '/'), queries);
      const before = await keyCount();
      xdotool('type', '--delay', '60', 'comp42');
      for (let i = 0; i < 6; i++) xdotool('key', '--delay', '60', 'BackSpace');
      await waitFor('the round’s key timings', async () => (await keyCount()) >= before + 12, 30000);
      const keys = (await b.execute(() => window.__kivoTest.bench.keyTimes())).slice(before, before + 12);
      await b.execute(() => window.__kivoTest.bench.palette.closePlainList());
      return keys;
    };
    const plainKeys = [];
    const plainP95 = [];
    const againP95 = [];
    for (let i = 0; i < PAIRS; i++) {
      const keys = await plainRound();
      plainKeys.push(...keys);
      plainP95.push(percentile(keys, 95));
      againP95.push(percentile(await typeRound('/'), 95));
    }
    report('keystroke to painted p95: palette over 50,000 files vs a plain list of the same rows', plainP95, againP95);
    console.log(`keystroke to painted plain list: p50 ${fmt(median(plainKeys))} ms, p95 ${fmt(percentile(plainKeys, 95))} ms (${plainKeys.length} keys)`);

    // What the keystroke's frame costs with one thing switched off (the look is restored after):
    // rounds of each in turn, with the web process's CPU time and fresh memory pages per key.
    const web = groupProcesses(appGroup(app)).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
    if (!web) throw new Error('no web process in the app’s group');
    const switches = [
      ['nothing switched off', ''],
      ['the list hidden', '.palette-list{display:none!important}'],
      ['the list’s texts hidden', '.palette-item *{visibility:hidden!important}'],
      ['blur, shadow and dimming off', '.palette{backdrop-filter:none!important;-webkit-backdrop-filter:none!important;box-shadow:none!important}.palette-overlay{background:transparent!important}'],
      ['the page behind hidden', '.app{visibility:hidden!important}']
    ];
    const cost = switches.map(() => ({ keys: [], cpu: 0, faults: 0 }));
    const switchOff = (css) =>
      b.execute((css) => {
        let el = document.getElementById('bench-switch');
        if (!el) {
          el = document.createElement('style');
          el.id = 'bench-switch';
          document.head.append(el);
        }
        el.textContent = css;
      }, css);
    for (let i = 0; i < PAIRS; i++) {
      for (const [k, [, css]] of switches.entries()) {
        await switchOff(css);
        const c0 = webCost(web);
        cost[k].keys.push(...(await typeRound('/')));
        const c1 = webCost(web);
        cost[k].cpu += c1.cpu - c0.cpu;
        cost[k].faults += c1.faults - c0.faults;
      }
    }
    await switchOff('');
    for (const [k, [name]] of switches.entries()) {
      const c = cost[k];
      console.log(`  with ${name}: keystroke p50 ${fmt(median(c.keys))} ms, p95 ${fmt(percentile(c.keys, 95))} ms; ` +
        `web process ${fmt(c.cpu / c.keys.length)} ms CPU and ${(c.faults / c.keys.length).toFixed(0)} fresh pages per key`);
    }

    // The Backspace that empties the field: the palette's (its list back to everything) against a
    // bare text field of the page's own, outside the palette, emptied the same way.
    const emptyKey = async (selector) => {
      await focusField(selector, 'c');
      await new Promise((r) => setTimeout(r, 200));
      const before = await keyCount();
      xdotool('key', 'BackSpace');
      await waitFor('the key timing', async () => (await keyCount()) > before, 30000);
      const t = (await b.execute(() => window.__kivoTest.bench.keyTimes()))[before];
      await b.execute(() => document.getElementById('bench-bare-field')?.remove());
      return t;
    };
    const bare = [];
    const emptied = [];
    for (let i = 0; i < PAIRS; i++) {
      bare.push(await emptyKey('#bench-bare-field'));
      emptied.push(await emptyKey('[data-testid="palette-input"]'));
    }
    report('Backspace that empties the field: palette vs a bare text field', bare, emptied);
    const idle = await b.executeAsync((done) => window.__kivoTest.bench.frameIntervals(1000).then(done));
    console.log(`idle frame interval of the window: p50 ${fmt(median(idle))} ms, p95 ${fmt(percentile(idle, 95))} ms`);

    // Ranking against fzf on the same list.
    const files = await b.execute(() => window.__kivoTest.bench.palette.files());
    const listFile = join(home.home, 'paths.txt');
    writeFileSync(listFile, files.join('\n') + '\n');
    const rankQueries = ['comp42', 'pkg7mod3', 'shopsrc', 'c1', 'api/pkg99'];
    const fz = [];
    const ours = [];
    for (let i = 0; i < PAIRS; i++) {
      for (const q of rankQueries) {
        const t0 = performance.now();
        const r = spawnSync('fzf', ['--filter', q], { input: files.join('\n') + '\n', maxBuffer: 64 << 20 });
        fz.push(performance.now() - t0);
        if (r.status !== 0 && r.status !== 1) throw new Error(`fzf failed: ${r.stderr}`);
        ours.push(await b.execute((x) => window.__kivoTest.bench.palette.rankTimed(x, 3), q));
      }
    }
    const rankRatio = report(`ranking 50,000 paths (${rankQueries.length} queries each pair) vs fzf --filter`, fz, ours);

    const goals = [
      ['keystroke p95 ≤ 16 ms', p95 <= 16],
      ['ranking ratio to fzf ≤ 1.5', rankRatio <= 1.5],
      ['first quick-open list ≤ 2.5× git ls-files', quickOpenRatio <= 2.5]
    ];
    for (const [name, ok] of goals) console.log(`${ok ? 'met' : 'MISSED'}: ${name}`);
  }
});
