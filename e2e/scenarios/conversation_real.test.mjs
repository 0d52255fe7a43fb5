// The conversation view following the real claude and codex (e2e/node_modules) in a Kivo terminal, started
// by the page's own agent button and run against the scripted model server: a message written
// in the composer reaches the agent through its terminal, and the user's words, the agent's two
// replies and the command it ran appear in the conversation as the transcript is written. The
// composer also learns claude's own slash commands from its menu without leaving a stray "/" in
// the agent's input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, withApp, xdotool } from '../lib/app.mjs';
import { agentEnv, agentHome, killProcessesUnder } from '../lib/agent_homes.mjs';
import { FIRST_REPLY, SECOND_REPLY, startModelServer } from '../lib/model_server.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';

const STEP_MS = 45_000;
const text = (app, sel) => app.browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), sel);
const screen = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);

// A fresh app with one project folder and a scripted model server, the agent started from its
// button in the top bar; `body` gets the app and the agent's session. The agent's processes, the
// server and the home are gone afterwards, however the body ended.
async function withRealAgent(name, button, body) {
  const home = makeHome(`kivo-${name}-`);
  const server = await startModelServer();
  const project = join(home.home, 'work', 'app');
  mkdirSync(project, { recursive: true });
  agentHome(home.home, project, server);
  try {
    await withApp(name, async (app) => {
      await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
      await collectConsoleErrors(app);
      await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
      await app.browser.$(`.agent-btn=${button}`).click();
      const kind = button.toLowerCase();
      const agent = await waitFor(`the ${kind} session`, async () =>
        (await app.browser.execute(() => window.__kivoTest.sessions())).find((s) => s.agent === kind));
      await body(app, agent, server);
    }, { home, env: agentEnv(server) });
  } finally {
    killProcessesUnder(home.home);
    await server.close();
    home.cleanup();
  }
}

test('real claude followed in the conversation view: a message, its replies and its command', () =>
  withRealAgent('conversation-real', 'Claude', async (app, agent) => {
    // Some starts ask once whether to make auto mode the default: declined as its screen says.
    await waitFor('claude ready for input', async () => {
      const s = await screen(app, agent.id);
      if (s.includes('Make auto mode your default')) await app.browser.execute((i) => window.__kivoTest.type(i, '\x1b'), agent.id);
      return /manual mode on|auto mode on|for shortcuts/.test(s) && !s.includes('Make auto mode');
    }, STEP_MS, 250);

    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);
    await app.browser.$('[data-testid=conv-input]').click();
    xdotool('type', '--delay', '15', 'run the tool, first time');
    xdotool('key', 'Return');

    await waitFor('the second reply in the conversation', async () => (await text(app, '[data-testid=conv-say]')).includes(SECOND_REPLY), STEP_MS);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['run the tool, first time'], 'the message, once');
    assert.deepEqual(await text(app, '[data-testid=conv-say]'), [FIRST_REPLY, SECOND_REPLY]);
    const work = await text(app, '[data-testid=conv-work]');
    assert.equal(work.length, 1);
    assert.match(work[0], /1 step · 1 command ✓/);
    await waitFor('no pending copy', async () => (await text(app, '[data-testid=conv-pending]')).length === 0);
    await app.screenshot('conversation-real-glass');

    // "/" and a letter read claude's own command menu once; the next message arrives as written.
    await app.browser.$('[data-testid=conv-input]').click();
    xdotool('type', '--delay', '40', '/a');
    await waitFor('the learnt commands', () => app.browser.execute(() => localStorage.getItem('kivo:slashCmds:claude')), STEP_MS);
    const learnt = JSON.parse(await app.browser.execute(() => localStorage.getItem('kivo:slashCmds:claude'))).map((e) => e.cmd);
    assert.ok(learnt.includes('/add-dir') && learnt.includes('/compact'), learnt.join(' '));
    xdotool('key', 'BackSpace', 'BackSpace');
    xdotool('type', '--delay', '15', 'run the tool once more');
    xdotool('key', 'Return');
    await waitFor('the second message in the conversation', async () =>
      (await text(app, '[data-testid=conv-say]')).filter((t) => t === SECOND_REPLY).length === 2, STEP_MS);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['run the tool, first time', 'run the tool once more']);

    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('conversation-real-zenith');
    await assertNoErrors(app);
  }));

// Codex writes each step twice (the model's call and its own record of the finished command):
// the work block counts it once.
test('real codex followed in the conversation view: one command in its work block', () =>
  withRealAgent('conversation-real-codex', 'Codex', async (app, agent) => {
    await waitFor('codex ready for input', async () => {
      const s = await screen(app, agent.id);
      return s.includes('for shortcuts') && s.includes('kivo-test');
    }, STEP_MS, 250);
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);
    await app.browser.$('[data-testid=conv-input]').click();
    xdotool('type', '--delay', '15', 'run the tool, first time');
    xdotool('key', 'Return');
    await waitFor('the second reply in the conversation', async () => (await text(app, '[data-testid=conv-say]')).includes(SECOND_REPLY), STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['run the tool, first time'], 'the message, once');
    assert.deepEqual(await text(app, '[data-testid=conv-say]'), [FIRST_REPLY, SECOND_REPLY]);
    const work = await text(app, '[data-testid=conv-work]');
    assert.equal(work.length, 1);
    assert.match(work[0], /^▸\s*1 step · 1 command ✓$/);
    // The list may still move as the turn's last records arrive, and a click aimed before the
    // move lands beside the toggle: the person clicks again, and so does this.
    await waitFor('the command row', async () => {
      if (await present(app, '[data-testid=conv-work] .run-head')) return true;
      await app.browser.$('[data-testid=conv-work] .toggle').click().catch(() => {});
      return false;
    }, STEP_MS, 1500);
    // The block opens to its command; the command's output opens only when asked for.
    assert.equal(await present(app, '[data-testid=conv-run-out]'), false, 'a command that succeeded starts closed');
    await app.browser.$('[data-testid=conv-work] .run-head').click();
    await waitFor('the command output', () => present(app, '[data-testid=conv-run-out]'));
    assert.match((await text(app, '[data-testid=conv-run-out]'))[0], /kivo-tool-ran/);
    await app.screenshot('conversation-real-codex-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('conversation-real-codex-zenith');
    await assertNoErrors(app);
  }));

// A codex just started draws its input row a second or two before it reads what is typed, and
// then takes keys that arrive together as a paste, in which Enter is a new line: the message
// stayed in its input, unsent. A message sent the way the composer sends it, a moment after the
// input row shows, is submitted: its Enter waits until codex shows the text.
test('real codex, just started: a message sent as soon as its input row shows is submitted', () =>
  withRealAgent('conversation-real-codex-early', 'Codex', async (app, agent, server) => {
    await waitFor("codex's input row", async () => /^› /m.test(await screen(app, agent.id)), STEP_MS, 20);
    await new Promise((r) => setTimeout(r, 300)); // the moment after it shows, as in the report
    assert.equal(await app.browser.execute((i) => window.__kivoTest.send(i, 'hello codex early'), agent.id), true);
    const asked = () => server.turns('/v1/responses').some((r) => JSON.stringify(r.body.input ?? '').includes('hello codex early'));
    await waitFor('the message submitted', asked, STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the reply in the conversation', async () => (await text(app, '[data-testid=conv-say]')).includes(SECOND_REPLY), STEP_MS);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['hello codex early'], 'the message, once');
    await assertNoErrors(app);
  }));
