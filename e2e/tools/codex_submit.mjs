// How often a message sent to a freshly started codex is submitted. Each round starts the app in
// a new home, starts codex from the page's agent button, and sends a message the way the
// conversation's composer sends it, at a random moment 0.2 to 2 s after codex's input row first
// shows; the round passes when the model server receives the message as a turn and codex's input
// row no longer holds it. Run by hand, against the real codex of e2e/node_modules:
//   KIVO_BINARY=build/kivo xvfb-run -a node e2e/tools/codex_submit.mjs [ROUNDS]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, withApp } from '../lib/app.mjs';
import { agentEnv, agentHome, killProcessesUnder } from '../lib/agent_homes.mjs';
import { codexMessage, startModelServer } from '../lib/model_server.mjs';

const rounds = Number(process.argv[2] || 20);
const screen = async (app, id) => (await app.browser.execute((i) => window.__kivoTest.screen(i), id)).join('\n');
// codex's input row: its prompt mark at the start of a row, below the conversation.
const inputRow = (text) => text.split('\n').filter((l) => /^› /.test(l)).at(-1) ?? null;

async function round(n) {
  const home = makeHome('kivo-codex-submit-');
  const server = await startModelServer({ codexScript: (body, k) => ({ items: [codexMessage('Got it.', `msg_submit_${k}`)] }) });
  const project = join(home.home, 'work', 'app');
  mkdirSync(project, { recursive: true });
  agentHome(home.home, project, server);
  const text = `hello codex round ${n}`;
  const asked = () => server.turns('/v1/responses').some((r) => JSON.stringify(r.body.input ?? '').includes(text));
  let result;
  try {
    await withApp('codex-submit', async (app) => {
      await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
      await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
      await app.browser.$('.agent-btn=Codex').click();
      const s = await waitFor('the codex session', async () => (await app.browser.execute(() => window.__kivoTest.sessions())).find((x) => x.agent === 'codex'), 30000);
      await waitFor("codex's input row", async () => inputRow(await screen(app, s.id)) !== null, 60000, 20);
      const delay = 200 + Math.round(Math.random() * 1800);
      await new Promise((r) => setTimeout(r, delay));
      await app.browser.execute((i, t) => window.__kivoTest.send(i, t), s.id, text);
      const ok = await waitFor('the message as a turn', async () => asked() && !inputRow(await screen(app, s.id))?.includes(text), 20000, 100)
        .then(() => true, () => false);
      result = { delay, ok, row: ok ? '' : inputRow(await screen(app, s.id)) };
    }, { home, env: agentEnv(server) });
    return result;
  } finally {
    killProcessesUnder(home.home);
    await server.close();
    home.cleanup();
  }
}

const results = [];
for (let n = 1; n <= rounds; n++) {
  const r = await round(n);
  results.push(r);
  console.log(`round ${n}: sent ${r.delay} ms after the input row showed, ${r.ok ? 'submitted' : `NOT submitted, its input row: ${r.row}`}`);
}
const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} of ${results.length} submitted`);
process.exitCode = failed ? 1 : 0;
