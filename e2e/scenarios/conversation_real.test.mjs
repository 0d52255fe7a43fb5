// The conversation view following the real claude and codex (e2e/node_modules) in a Kivo terminal, started
// by the page's own agent button and run against the scripted model server: a message written
// in the composer reaches the agent through its terminal, and the user's words, the agent's two
// replies and the command it ran appear in the conversation as the transcript is written. The
// composer also learns claude's own slash commands from its menu without leaving a stray "/" in
// the agent's input. The view follows the agent wherever it goes: a new conversation in the same
// process (claude's /clear, codex's /new) and the restart that resumes it, an agent started in a
// subfolder, and a long conversation read back to its first turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keepArtifacts, makeHome, startApp, waitFor, wheelUp, xdotool } from '../lib/app.mjs';
import { agentEnv, agentHome, claudeReady, codexReady, compose, killProcessesUnder, tools } from '../lib/agent_homes.mjs';
import { FIRST_REPLY, SECOND_REPLY, startModelServer } from '../lib/model_server.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { setTheme } from '../lib/tabs.mjs';

const STEP_MS = 45_000;
const text = (app, sel) => app.browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), sel);
const screen = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);
const sessionsOf = (app) => app.browser.execute(() => window.__kivoTest.sessions());
const typeInto = (app, id, data) => app.browser.execute((i, d) => window.__kivoTest.type(i, d), id, data);

/**
 * A fresh app with one project folder and a scripted model server; `body` gets the app, the
 * agent's session (started from its button in the top bar unless `button` is null) and
 * `{ home, project, server, restart }`, where `restart()` saves the session, ends the app and the
 * agents and starts the app again on the same home, answering the new app. The agents'
 * processes, the server and the home are gone afterwards, however the body ended.
 */
async function withRealAgent(name, button, body) {
  const home = makeHome(`kivo-${name}-`);
  const server = await startModelServer();
  const project = join(home.home, 'work', 'app');
  mkdirSync(project, { recursive: true });
  agentHome(home.home, project, server);
  let app = null;
  const launch = async () => {
    app = await startApp(home, { env: agentEnv(server) });
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    return app;
  };
  const restart = async () => {
    assert.equal(await app.browser.executeAsync((done) => window.__kivoTest.saveSession().then(done)), true, 'the session saved');
    await assertNoErrors(app);
    await app.stop();
    app = null;
    killProcessesUnder(home.home);
    return launch();
  };
  try {
    await launch();
    await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
    let agent = null;
    if (button) {
      await app.browser.$(`.agent-btn=${button}`).click();
      const kind = button.toLowerCase();
      agent = await waitFor(`the ${kind} session`, async () => (await sessionsOf(app)).find((s) => s.agent === kind));
    }
    await body(app, agent, { home: home.home, project, server, restart });
  } catch (e) {
    if (app) await keepArtifacts(app, name);
    throw e;
  } finally {
    if (app) await app.stop();
    killProcessesUnder(home.home);
    await server.close();
    home.cleanup();
  }
}

/** The conversation shown for the session on screen, its composer ready. */
async function showConversation(app) {
  if ((await app.browser.execute(() => document.querySelector('[data-testid=term-view]')?.getAttribute('aria-pressed'))) !== 'true')
    await app.browser.$('[data-testid=term-view]').click();
  await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);
}

/** A message written in the composer, and the second reply to it shown after it in the conversation. */
async function talk(app, message, id) {
  await compose(app, message);
  const answered = (m, reply) => {
    const nodes = [...document.querySelectorAll('[data-testid=conv-user], [data-testid=conv-say]')];
    const at = nodes.findLastIndex((n) => n.dataset.testid === 'conv-user' && n.textContent.trim() === m);
    return at >= 0 && nodes.slice(at + 1).some((n) => n.dataset.testid === 'conv-say' && n.textContent.trim() === reply);
  };
  await waitFor(`the replies to "${message}"`, () => app.browser.execute(answered, message, SECOND_REPLY), STEP_MS)
    .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, id)}`); });
}

test('real claude followed in the conversation view: a message, its replies and its command', () =>
  withRealAgent('conversation-real', 'Claude', async (app, agent) => {
    await claudeReady(app, agent.id);
    await showConversation(app);
    await compose(app, 'run the tool, first time');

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

    await setTheme(app, 'zenith');
    await app.screenshot('conversation-real-zenith');
    await assertNoErrors(app);
  }));

// Codex writes each step twice (the model's call and its own record of the finished command):
// the work block counts it once.
test('real codex followed in the conversation view: one command in its work block', () =>
  withRealAgent('conversation-real-codex', 'Codex', async (app, agent) => {
    await codexReady(app, agent.id);
    await showConversation(app);
    await compose(app, 'run the tool, first time');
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
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-real-codex-zenith');
    await assertNoErrors(app);
  }));

// A codex just started draws its input row a second or two before it reads what is typed, and
// then takes keys that arrive together as a paste, in which Enter is a new line: the message
// stayed in its input, unsent. A message sent the way the composer sends it, a moment after the
// input row shows, is submitted: its Enter waits until codex shows the text.
test('real codex, just started: a message sent as soon as its input row shows is submitted', () =>
  withRealAgent('conversation-real-codex-early', 'Codex', async (app, agent, { server }) => {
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

// ---- following the agent ------------------------------------------------------------------

/** The session claude's own sessions file names now (one claude runs in the home). */
function liveClaudeId(home) {
  const dir = join(home, '.claude', 'sessions');
  const files = readdirSync(dir).filter((n) => n.endsWith('.json'));
  return files.length === 1 ? JSON.parse(readFileSync(join(dir, files[0]), 'utf8')).sessionId : null;
}

function rollouts(home) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else if (e.name.endsWith('.jsonl')) found.push(join(dir, e.name));
    }
  };
  walk(join(home, '.codex', 'sessions'));
  return found.sort();
}

const recordOf = (app, id) => sessionsOf(app).then((list) => list.find((s) => s.id === id));

/** Types a slash command in the agent's terminal as a person does there: the text, then Enter once it shows. */
async function slash(app, id, command) {
  await typeInto(app, id, command);
  await waitFor(`${command} typed`, async () => (await screen(app, id)).includes(command), STEP_MS);
  await typeInto(app, id, '\r');
}

async function bothThemes(app, name) {
  await app.screenshot(`${name}-glass`);
  await setTheme(app, 'zenith');
  await app.screenshot(`${name}-zenith`);
  await setTheme(app, 'glass');
}

/** After a restart: the restored agent session, its terminal resuming it, its conversation shown. */
async function resumed(app, agent, sessionId, message) {
  const restored = await waitFor(`the ${agent} session restored`, async () => (await sessionsOf(app)).find((s) => s.agent === agent), STEP_MS);
  assert.equal(restored.agentSessionId, sessionId, 'the stored session is the one the agent ran last');
  await waitFor('the resume typed', () => app.browser.execute((i) => window.__kivoTest.history(i).includes('resuming the previous conversation'), restored.id), STEP_MS);
  const history = await app.browser.execute((i) => window.__kivoTest.history(i), restored.id);
  assert.match(history, new RegExp(`resume ${sessionId}`), 'the resume names that session');
  if (agent === 'claude') await claudeReady(app, restored.id);
  else await codexReady(app, restored.id);
  await showConversation(app);
  await waitFor('its conversation shown', async () => (await text(app, '[data-testid=conv-user]')).includes(message), STEP_MS);
  assert.deepEqual(await text(app, '[data-testid=conv-user]'), [message], 'and only it');
  assert.equal((await recordOf(app, restored.id)).agentSessionId, sessionId, 'the resumed agent is recognised in it');
  return restored;
}

test('real claude: /clear begins a new conversation in the same process; the view, the stored session and the resume follow it', () =>
  withRealAgent('conversation-clear', 'Claude', async (app, agent, { home, restart }) => {
    await claudeReady(app, agent.id);
    await showConversation(app);
    await talk(app, 'before the clear', agent.id);
    const before = (await recordOf(app, agent.id)).agentSessionId;
    assert.equal(before, liveClaudeId(home));

    await slash(app, agent.id, '/clear');
    // The sessions file names the new conversation: the record and the view follow it.
    const after = await waitFor('the new conversation followed', async () => {
      const now = (await recordOf(app, agent.id)).agentSessionId;
      return now !== before && now === liveClaudeId(home) && now;
    }, STEP_MS);
    await waitFor('the old conversation gone from the view', async () => !(await text(app, '[data-testid=conv-user]')).includes('before the clear'), STEP_MS);
    await claudeReady(app, agent.id);
    await talk(app, 'after the clear', agent.id);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['after the clear']);
    assert.equal((await recordOf(app, agent.id)).agentSessionId, after);
    await bothThemes(app, 'conversation-clear');

    const again = await restart();
    await resumed(again, 'claude', after, 'after the clear');
    await assertNoErrors(again);
  }));

test('real codex: /new begins a new conversation in the same process; the view, the stored session and the resume follow it', () =>
  withRealAgent('conversation-new', 'Codex', async (app, agent, { home, restart }) => {
    await codexReady(app, agent.id);
    await showConversation(app);
    await talk(app, 'before the new', agent.id);
    const before = (await recordOf(app, agent.id)).agentSessionId;
    assert.ok(rollouts(home).some((f) => f.endsWith(`-${before}.jsonl`)));

    await slash(app, agent.id, '/new');
    // codex may ask where the new conversation runs: its first choice keeps this folder.
    await waitFor('a new conversation to write in', async () => {
      const s = await screen(app, agent.id);
      if (/Use current/i.test(s)) await typeInto(app, agent.id, '\r');
      return !/Use current/i.test(s) && s.includes('for shortcuts');
    }, STEP_MS, 1000);
    await talk(app, 'after the new', agent.id);
    const after = await waitFor('the new rollout followed', async () => {
      const now = (await recordOf(app, agent.id)).agentSessionId;
      return now !== before && rollouts(home).some((f) => f.endsWith(`-${now}.jsonl`)) && now;
    }, STEP_MS);
    assert.equal(rollouts(home).length, 2, 'a rollout of its own');
    await waitFor('the view on the new conversation', async () => {
      const users = await text(app, '[data-testid=conv-user]');
      return users.length === 1 && users[0] === 'after the new';
    }, STEP_MS);
    await bothThemes(app, 'conversation-new');

    const again = await restart();
    await resumed(again, 'codex', after, 'after the new');
    await assertNoErrors(again);
  }));

test('real claude started in a subfolder: its conversation is read under the folder it works in, and a restart resumes it there', () =>
  withRealAgent('conversation-subfolder', null, async (app, _none, { home, project, restart }) => {
    const sub = join(project, 'pkg', 'sub');
    mkdirSync(sub, { recursive: true });
    // The subfolder is trusted as the project is, so claude starts without asking.
    const settings = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
    settings.projects[sub] = settings.projects[project];
    writeFileSync(join(home, '.claude.json'), JSON.stringify(settings));
    const shell = await waitFor('the project\'s terminal', async () => (await sessionsOf(app))[0]?.id);
    await waitFor('the shell\'s prompt', async () => (await screen(app, shell)).includes('$'), STEP_MS);
    await typeInto(app, shell, `export PATH='${tools}':"$PATH"; cd pkg/sub && claude\r`);
    const found = await waitFor('claude recognised', async () => {
      const s = await recordOf(app, shell);
      return s.agent === 'claude' && s.agentSessionId && s;
    }, STEP_MS);
    assert.equal(found.agentCwd, sub, 'the folder its own files name');
    await claudeReady(app, shell);
    await showConversation(app);
    await talk(app, 'hello from the subfolder', shell);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['hello from the subfolder']);
    assert.deepEqual(await text(app, '[data-testid=conv-say]'), [FIRST_REPLY, SECOND_REPLY]);
    await bothThemes(app, 'conversation-subfolder');

    // claude keeps a conversation under the folder it ran in: the resume after a restart runs
    // there, or claude would not find it.
    const again = await restart();
    await resumed(again, 'claude', found.agentSessionId, 'hello from the subfolder');
    await assertNoErrors(again);
  }));

// 300 turns written as claude writes them (its records, from real transcripts), 3 MB in all:
// each turn a question, a command whose long output the view keeps in its work block, and the
// answer.
function longTranscript(id, cwd, turns) {
  const fixture = (name) => readFileSync(join(import.meta.dirname, '..', '..', 'frontend', 'src', 'lib', 'conversation', 'fixtures', 'follow', name), 'utf8')
    .split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const cleared = fixture('claude-after-clear.jsonl');
  const asked = fixture('claude-asked-then-resumed.jsonl');
  const userRec = cleared.find((r) => r.type === 'user' && r.message.content === 'hello after clear two');
  const sayRec = cleared.find((r) => r.type === 'assistant' && r.message.content[0]?.type === 'text');
  const callRec = asked.find((r) => r.type === 'assistant' && r.message.content[0]?.type === 'tool_use');
  const resultRec = asked.find((r) => r.type === 'user' && r.message.content[0]?.type === 'tool_result');
  const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
  const t0 = Date.parse('2026-12-01T09:00:00Z');
  const lines = [];
  let n = 0;
  const add = (template, message, more = {}) => {
    const at = new Date(t0 + n * 10_000).toISOString();
    lines.push(JSON.stringify({ ...template, ...more, parentUuid: n ? uuid(n - 1) : null, uuid: uuid(n), promptId: undefined, timestamp: at, cwd, sessionId: id, message }));
    n += 1;
  };
  const output = (turn) => Array.from({ length: 40 }, (_, i) => `PASS m${turn}/case-${i + 1}: the loader reads its header and its body once each`).join('\n');
  for (let turn = 1; turn <= turns; turn++) {
    add(userRec, { ...userRec.message, content: `Turn ${turn}: what does module ${turn} do?` });
    add(sayRec, { ...sayRec.message, id: `msg_long_${turn}_a`, content: [{ type: 'text', text: `Module ${turn} loads its file; its tests tell more.` }] });
    const call = `toolu_long_${turn}`;
    add(callRec, { ...callRec.message, id: `msg_long_${turn}_b`, content: [{ type: 'tool_use', id: call, name: 'Bash', input: { command: `npm test -- m${turn}`, description: 'Run the module tests' } }] });
    add(resultRec, { role: 'user', content: [{ type: 'tool_result', content: output(turn), is_error: false, tool_use_id: call }] },
      { toolUseResult: { stdout: output(turn), stderr: '', interrupted: false, isImage: false }, toolDenialKind: undefined });
    add(sayRec, { ...sayRec.message, id: `msg_long_${turn}_c`, content: [{ type: 'text', text: `Done with module ${turn}: every test passes.` }] });
  }
  return lines.map((l) => `${l}\n`).join('');
}

test('a 300-turn conversation of 3 MB opens at its end, and scrolled up reads back to its first turn', () =>
  withRealAgent('conversation-long-real', null, async (app, _none, { home, project }) => {
    const id = '3c0ffee0-1234-4000-8000-000000000300';
    const dir = join(home, '.claude', 'projects', project.replace(/[^A-Za-z0-9]/g, '-'));
    mkdirSync(dir, { recursive: true });
    const transcript = longTranscript(id, project, 300);
    assert.ok(transcript.length > 3_000_000, `${transcript.length} bytes`);
    writeFileSync(join(dir, `${id}.jsonl`), transcript);
    const shell = await waitFor('the project\'s terminal', async () => (await sessionsOf(app))[0]?.id);
    await waitFor('the shell\'s prompt', async () => (await screen(app, shell)).includes('$'), STEP_MS);
    await typeInto(app, shell, `export PATH='${tools}':"$PATH"; claude --resume ${id}\r`);
    await waitFor('claude recognised', async () => (await recordOf(app, shell)).agentSessionId === id, STEP_MS);
    await claudeReady(app, shell);
    await showConversation(app);
    const users = () => text(app, '[data-testid=conv-user]');
    await waitFor('the end of the last turn shown', async () =>
      (await text(app, '[data-testid=conv-say]')).includes('Done with module 300: every test passes.'), STEP_MS);
    assert.ok(!(await users()).includes('Turn 1: what does module 1 do?'), 'the first turn is not read yet');
    // The person scrolls up with the wheel; the earlier parts come in as the top comes near. The
    // view says so while it reads them (photographed the first time it shows).
    let told = false;
    await waitFor('the first turn shown', async () => {
      if (!told && (await present(app, '[data-testid=conv-earlier]'))) {
        told = true;
        await app.screenshot('conversation-long-earlier');
      }
      if ((await users()).includes('Turn 1: what does module 1 do?')) return true;
      await wheelUp(app, '[data-testid=conv-list]', 100);
      return false;
    }, 180_000, 100);
    // The turns drawn at the top are the first ones, in order, each once.
    const shown = (await users()).map((t) => Number(/^Turn (\d+):/.exec(t)?.[1]));
    assert.equal(shown[0], 1, shown.join(' '));
    shown.forEach((turn, i) => assert.equal(turn, i + 1, shown.join(' ')));
    await bothThemes(app, 'conversation-long-top');
    await assertNoErrors(app);
  }));
