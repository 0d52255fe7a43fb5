// How often the page reads a busy agent's transcript, measured in the real window: a fake claude
// (started from the page's agent button, where the launcher finds it) draws its spinner without
// pause and writes a record to its transcript every 400 ms. `transcript_read` calls per second with
// the session's terminal shown (the background turn reader alone, the reference) against its
// conversation shown (which reads for both the view and the turn state), in alternating pairs.
// The per-poll cost of the back end against a raw read is bench/transcript's.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';
import { fakeAgent } from '../lib/agent_homes.mjs';
import { PAIRS, median, pairs, runBench } from './pairs.mjs';

const WINDOW_MS = Number(process.env.KIVO_BENCH_READS_WINDOW_MS || 6000);
const ID = '7d2e4f60-1a2b-4c3d-8e4f-5a6b7c8d9e0f';

// The fake agent: its session file and transcript where claude writes them, then work without end.
const busyClaude = (node) => `#!${node}
const fs = require('fs');
const path = require('path');
const home = process.env.HOME;
fs.mkdirSync(path.join(home, '.claude', 'sessions'), { recursive: true });
fs.writeFileSync(path.join(home, '.claude', 'sessions', process.pid + '.json'),
  JSON.stringify({ pid: process.pid, sessionId: '${ID}', cwd: process.cwd(), startedAt: Date.now() }));
const dir = path.join(home, '.claude', 'projects', process.cwd().replace(/[^A-Za-z0-9]/g, '-'));
fs.mkdirSync(dir, { recursive: true });
const transcript = path.join(dir, '${ID}.jsonl');
let n = 0;
const rec = (r) => fs.appendFileSync(transcript, JSON.stringify({ timestamp: new Date().toISOString(), sessionId: '${ID}', uuid: String(n++), ...r }) + '\\n');
rec({ type: 'user', message: { role: 'user', content: 'Work through the modules one by one.' } });
setInterval(() => rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'Module ' + n + ' looked at.' }] } }), 400);
const frames = '|/-\\\\';
let f = 0;
setInterval(() => process.stdout.write('\\r' + frames[f++ % 4] + ' working ' + f), 100);
process.stdin.resume();
`;

const home = makeHome('kivo-bench-reads-');
fakeAgent(home.home, 'claude', busyClaude(process.execPath));
await runBench(home, async (ctx) => {
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
  const project = join(home.home, 'work');
  mkdirSync(project, { recursive: true });
  await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
  await app.browser.$('.agent-btn=Claude').click();
  const session = await waitFor('the claude session', async () =>
    (await app.browser.execute(() => window.__kivoTest.sessions())).find((s) => s.agent === 'claude' && s.status === 'working'), 60_000, 200);
  const shown = () => app.browser.execute(() => document.querySelector('[data-testid=term-view]')?.getAttribute('aria-pressed') === 'true');
  const show = async (conversation) => {
    if ((await shown()) !== conversation) await app.browser.execute(() => document.querySelector('[data-testid=term-view]').click());
    await waitFor(conversation ? 'the conversation shown' : 'the terminal shown', async () => (await shown()) === conversation);
    if (conversation) await waitFor('the conversation read', async () => (await app.browser.execute(() => document.querySelectorAll('[data-testid=conv-say]').length)) > 0, 30_000);
  };
  // Calls per second over the window, counted in the page; the session must stay at work.
  const rate = async () => {
    const count = () => app.browser.execute(() => window.__kivoTest.bench.commandCalls().transcript_read ?? 0);
    const [c0, t0] = [await count(), Date.now()];
    await new Promise((r) => setTimeout(r, WINDOW_MS));
    const [c1, t1] = [await count(), Date.now()];
    const now = (await app.browser.execute(() => window.__kivoTest.sessions())).find((s) => s.id === session.id);
    if (now?.status !== 'working') throw new Error(`the agent is ${now?.status} instead of working`);
    return ((c1 - c0) * 1000) / (t1 - t0);
  };
  const terminalRates = [];
  const conversationRates = [];
  const ratio = await pairs(
    'transcript_read calls per second, a busy agent with its conversation shown, against its terminal shown',
    async () => {
      await show(false);
      const r = await rate();
      terminalRates.push(r);
      return r;
    },
    async () => {
      await show(true);
      const r = await rate();
      conversationRates.push(r);
      return r;
    },
    { count: PAIRS, unit: 'calls/s' }
  );
  const fmt = (x) => x.toFixed(2);
  console.log(`  conversation shown: ${fmt(median(conversationRates))} calls/s (spread ${fmt(Math.min(...conversationRates))}–${fmt(Math.max(...conversationRates))}); ` +
    `terminal shown: ${fmt(median(terminalRates))} calls/s; one reader per session: at most the view's busy cadence (a 300 ms tick reading once 350 ms have passed: a read each 600 ms)`);
  return [['one reader: conversation shown reads no more than the view alone (≤ 1.8 calls/s)', median(conversationRates) <= 1.8 && ratio < 2.5]];
});
