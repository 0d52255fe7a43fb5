// The conversation view, measured in the real window on a claude transcript made here (user
// messages, prose, code, commands with output, edits), read from memory so only the page works:
// - ingest and render 8,000 lines against JSON.parse of the same lines alone, in the same page,
//   on lines with the envelope claude writes around every record, and reported on bare ones;
// - where that time goes, each stage the best of a few runs;
// - one line appended to a conversation of 5,000 entries: from its read to the page holding it
//   laid out (its render), and to its painted frame against a paragraph appended to the same
//   entries as plain DOM;
// - frame gaps while a 5,000-entry conversation scrolls against the plain DOM scrolled alike;
// - the heights guessed for turns not drawn yet against the heights they are drawn at.
// Runs alternate reference and subject and print the median ratio with its spread.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { runBench } from './pairs.mjs';

const PAIRS = Number(process.env.KIVO_BENCH_CONV_PAIRS || 5);
// The ingest is short (tens of ms) and the machine shared: each side of a pair is the best of a
// few runs, each after the page was let idle. One JSON.parse of these lines, alone in the page,
// swings several-fold from run to run on a loaded machine, even back to back (with
// KIVO_BENCH_CONV_DEBUG=1 every run prints its time): a single run measured the machine more
// than the page, whichever side the garbage of the run before fell on.
const INGEST_PAIRS = Math.max(PAIRS, Number(process.env.KIVO_BENCH_CONV_INGEST_PAIRS || 7));
const BEST_OF = Number(process.env.KIVO_BENCH_CONV_BEST_OF || 3);
// A run in which the page's main thread waited longer than this for a core is run again (up to
// twice as many runs in all): it measured the other programs on the machine. The figures say how
// many runs were kept, and KIVO_BENCH_CONV_DEBUG=1 prints each run's wait.
const QUIET_WAIT_MS = Number(process.env.KIVO_BENCH_CONV_QUIET_MS || 4);
const WARM_UP = Number(process.env.KIVO_BENCH_CONV_WARM_UP || 4);
const t0 = Date.parse('2026-03-02T09:00:00Z');
const at = (i) => new Date(t0 + i * 1000).toISOString();
const uuid = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

/**
 * Transcript lines in the shapes claude writes; `entries` counts the items they make. With
 * `envelope`, each record carries the fields claude writes around every one of them (ids, the
 * version and branch, the model's usage, a command's output again as its tool result): real
 * claude lines are 1-3 KB, and the bare records here a third of that.
 */
function transcript(count, { envelope = true } = {}) {
  const lines = [];
  let i = 0;
  const rec = (r) => {
    const n = i++;
    if (!envelope) return lines.push(JSON.stringify({ timestamp: at(n), sessionId: 'bench', cwd: '/bench', ...r }));
    const full = { parentUuid: n ? uuid(n - 1) : null, isSidechain: false, userType: 'external', cwd: '/bench', sessionId: 'bench', version: '2.1.39', gitBranch: 'main', ...r };
    if (r.type === 'assistant') {
      full.message = { model: 'claude-bench', id: `msg_${n}`, type: 'message', ...r.message, stop_reason: null, stop_sequence: null,
        usage: { input_tokens: 3, cache_creation_input_tokens: 412, cache_read_input_tokens: 18230 + n, cache_creation: { ephemeral_5m_input_tokens: 412, ephemeral_1h_input_tokens: 0 }, output_tokens: 96, service_tier: 'standard' } };
      full.requestId = `req_${n}`;
    }
    const result = Array.isArray(r.message.content) && r.message.content[0].type === 'tool_result' ? r.message.content[0] : null;
    if (result) {
      full.toolUseResult = { stdout: result.content, stderr: '', interrupted: false, isImage: false };
      full.sourceToolAssistantUUID = uuid(n - 1);
    }
    full.uuid = uuid(n);
    full.timestamp = at(n);
    lines.push(JSON.stringify(full));
  };
  let turn = 0;
  while (lines.length < count) {
    turn += 1;
    rec({ type: 'user', message: { role: 'user', content: `Please look at module ${turn} and fix what the failing test points at.` } });
    rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: `Looking at **module ${turn}**: the \`src/m${turn}.ts\` loader reads the file twice.\n\n- first the header\n- then the body\n\nSee [the docs](https://example.com/m${turn}).` }] } });
    rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', id: `b${turn}`, name: 'Bash', input: { command: `npm test -- m${turn}`, description: 'Run the module tests' } }] } });
    rec({ type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: `b${turn}`, content: `PASS m${turn}\n${'ok line of test output that is fairly long\n'.repeat(40)}` }] } });
    rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', id: `e${turn}`, name: 'Edit', input: { file_path: `/bench/src/m${turn}.ts`, old_string: 'const a = read();\nconst b = read();', new_string: 'const a = read();\nconst b = a;' } }] } });
    rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: `Fixed.\n\n\`\`\`ts\nexport function load${turn}() {\n  const a = read();\n  return a;\n}\n\`\`\`\n\nDone with module ${turn}.` }] } });
  }
  lines.length = count;
  // The last line is agent prose the bench waits for.
  lines.pop();
  rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'The end of the bench transcript.' }] } });
  return lines;
}

const sorted = (v) => [...v].sort((a, b) => a - b);
const pct = (v, p) => sorted(v)[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
const median = (v) => pct(v, 50);
const fmt = (x) => x.toFixed(2);

const home = makeHome('kivo-bench-conv-');
await runBench(home, async (ctx) => {
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
  // A loaded machine draws slowly; each timed call is bounded here instead of by the default.
  await app.browser.setTimeout({ script: 180000 });
  // The transcripts go into the page once; each call names the one it uses.
  const store = (name, lines) => app.browser.execute((n, l) => ((window.__benchLines ??= {})[n] = l, true), name, lines);
  const bench = (method, name, ...args) =>
    app.browser.executeAsync((m, n, a, done) => {
      const lines = window.__benchLines[n];
      Promise.resolve(window.__kivoTest.bench.conversation[m](lines, ...a)).then(done, (e) => done({ error: String(e) }));
    }, method, name, args);
  const check = (v) => {
    if (v && v.error) throw new Error(v.error);
    return v;
  };

  await store('8k', transcript(8000));
  await store('8k-bare', transcript(8000, { envelope: false }));
  await store('5k', transcript(3340));
  const end = 'The end of the bench transcript.';
  // How long the page's main thread has waited for a core so far (the kernel's count, in ms).
  const children = (pid) => execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)]).toString().split(/\s+/).filter(Boolean);
  const page = children(app.driver.proc.pid).flatMap(children).find((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  const waited = () => (page ? Number(readFileSync(`/proc/${page}/task/${page}/schedstat`, 'utf8').split(' ')[1]) / 1e6 : 0);
  const runs = { all: 0, quiet: 0 };
  const settle = () => app.browser.executeAsync((done) => window.__kivoTest.bench.conversation.settle().then(done));
  // The best of BEST_OF runs in which the page was not kept waiting, else of all runs made.
  const bestOf = async (run) => {
    let best = Infinity;
    let quiet = Infinity;
    let kept = 0;
    for (let tries = 0; kept < BEST_OF && tries < BEST_OF * 2; tries++) {
      await settle();
      const before = waited();
      const ms = check(await run());
      const wait = waited() - before;
      if (process.env.KIVO_BENCH_CONV_DEBUG) console.log(`  run ${ms.toFixed(0)} ms, waited ${wait.toFixed(1)} ms`);
      best = Math.min(best, ms);
      runs.all += 1;
      if (wait <= QUIET_WAIT_MS) {
        kept += 1;
        runs.quiet += 1;
        quiet = Math.min(quiet, ms);
      }
    }
    return kept ? quiet : best;
  };
  // Warm-up runs of each, not counted: grammars and code load on first use, and the page's
  // code is compiled to its faster tiers only after it ran a while (later on a loaded machine,
  // where the compiler threads wait for a core): single runs got faster run after run for ten.
  for (let k = 0; k < WARM_UP; k++) {
    for (const name of ['8k', '8k-bare']) {
      check(await bench('renderTimed', name, end));
      check(await bench('ingestTimed', name));
      check(await bench('parseTimed', name));
    }
  }
  /** Pairs of the reference and the subject on the same lines held in the page, A B then B A. */
  const ingestPairs = async (name, subject) => {
    const ratios = [];
    const refs = [];
    const subs = [];
    for (let i = 0; i < INGEST_PAIRS; i++) {
      const ref = () => bestOf(() => bench('parseTimed', name));
      const sub = () => bestOf(() => bench(subject, name, end));
      const [s, r] = i % 2 ? [await sub(), await ref()] : [await ref(), await sub()].reverse();
      refs.push(r);
      subs.push(s);
      ratios.push(s / r);
    }
    return { ratios, refs, subs, rs: sorted(ratios) };
  };
  const ingest = await ingestPairs('8k', 'renderTimed');
  const ratios = ingest.ratios;
  const rs = ingest.rs;
  const each = `${INGEST_PAIRS} pairs, each side the best of ${BEST_OF}`;
  console.log(`ingest + render 8,000 lines as claude writes them: median ${fmt(median(ingest.subs))} ms against JSON.parse of each of the same lines alone ` +
    `${fmt(median(ingest.refs))} ms; ratio median ${fmt(median(ratios))} (spread ${fmt(rs[0])}–${fmt(rs.at(-1))}, ${each}; goal ≤ 3)`);
  const bare = await ingestPairs('8k-bare', 'renderTimed');
  console.log(`  the same records without their envelope: median ${fmt(median(bare.subs))} ms against ${fmt(median(bare.refs))} ms; ` +
    `ratio median ${fmt(median(bare.ratios))} (spread ${fmt(bare.rs[0])}–${fmt(bare.rs.at(-1))}, ${each}; reported)`);
  // The model and grouping alone against the same reference: how much of the above is drawing.
  const model = await ingestPairs('8k', 'ingestTimed');
  console.log(`  of which the transcript model and grouping alone: ratio median ${fmt(median(model.ratios))} ` +
    `(spread ${fmt(model.rs[0])}–${fmt(model.rs.at(-1))}, ${each}; reported)`);
  console.log(`  runs in which the page waited at most ${QUIET_WAIT_MS} ms for a core: ${runs.quiet} of ${runs.all} ` +
    `(a side with none is its best of all its runs)`);
  const st = check(await bench('stages', '8k', end, 5));
  console.log(`  stages, each the best of 5 runs: parse ${fmt(st.parse)} ms, model ${fmt(st.model)}, grouping ${fmt(st.group)}, ` +
    `height guesses ${fmt(st.guess)}; in the view, read to laid out ${fmt(st.viewIngest)}, to painted ${fmt(st.viewPainted)}, to the whole conversation painted ${fmt(st.viewWhole)}; ` +
    `a bare box of one line painted in the same place ${fmt(st.floor)} (reported)`);
  const goals = [['ingest + render ratio ≤ 3', median(ratios) <= 3]];

  // 5,000 entries: the first 5,000 items the transcript makes.
  const extra = JSON.stringify({ timestamp: at(999999), type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'One more line.' }] } });
  // A warm-up of the view, which also tells the plain list the size of the view's.
  check(await bench('scrollFrames', '5k', end, 10));
  const appends = [];
  const renders = [];
  const plainAppends = [];
  const appendRatios = [];
  const polls = [];
  for (let i = 0; i < PAIRS; i++) {
    const view = () => bench('appendTimed', '5k', end, extra, 'One more line.');
    const plain = () => bench('plainAppendTimed', '5k', 'One more line.');
    const [a, r] = i % 2 ? [check(await view()), check(await plain())] : [check(await plain()), check(await view())].reverse();
    appends.push(a.ms);
    renders.push(a.render);
    polls.push(a.polls);
    plainAppends.push(r.ms);
    appendRatios.push(a.ms / r.ms);
  }
  const ar = sorted(appendRatios);
  console.log(`one line appended to ~5,000 entries: its render (read to laid out in the page) median ${fmt(median(renders))} ms ` +
    `(spread ${fmt(sorted(renders)[0])}–${fmt(sorted(renders).at(-1))}), on screen after ${Math.max(...polls)} poll(s) at most (goal ≤ 16 ms, ≤ 2 polls)`);
  console.log(`  read to painted frame median ${fmt(median(appends))} ms against a paragraph appended to the same entries as plain DOM ` +
    `${fmt(median(plainAppends))} ms; ratio median ${fmt(median(appendRatios))} (spread ${fmt(ar[0])}–${fmt(ar.at(-1))}, ${PAIRS} pairs; reported)`);
  goals.push(['appended line rendered ≤ 16 ms within 2 polls', median(renders) <= 16 && Math.max(...polls) <= 2]);

  const idle = [];
  const scroll = [];
  const plainScroll = [];
  const scrollRatios = [];
  for (let i = 0; i < PAIRS; i++) {
    const view = () => bench('scrollFrames', '5k', end);
    const plain = () => bench('plainScrollFrames', '5k');
    const [f, r] = i % 2 ? [check(await view()), check(await plain())] : [check(await plain()), check(await view())].reverse();
    idle.push(pct(f.idle, 95));
    scroll.push(pct(f.scroll, 95));
    plainScroll.push(pct(r.scroll, 95));
    scrollRatios.push(pct(f.scroll, 95) / pct(r.scroll, 95));
  }
  const sr = sorted(scrollRatios);
  console.log(`scrolling ~5,000 entries: frame gap p95 median ${fmt(median(scroll))} ms (idle frames of the page ${fmt(median(idle))} ms) ` +
    `against the same entries as plain DOM ${fmt(median(plainScroll))} ms; ratio median ${fmt(median(scrollRatios))} ` +
    `(spread ${fmt(sr[0])}–${fmt(sr[sr.length - 1])}, ${PAIRS} pairs; goal p95 < 16 ms)`);
  goals.push(['scroll frames p95 < 16 ms', median(scroll) < 16]);

  // The scroll bar is made of guesses for every turn not drawn yet: how far off they are.
  const g = check(await bench('guessedHeights', '5k', end));
  const off = sorted(g.errors.map(Math.abs));
  console.log(`heights guessed for ${g.turns} turns before they are drawn: ${g.guessed} px in all against ${g.drawn} px drawn ` +
    `(${fmt((100 * (g.guessed - g.drawn)) / g.drawn)} %); per turn off by ${median(off)} px in the median, ${pct(off, 90)} px at p90 (reported)`);
  return goals;
});
