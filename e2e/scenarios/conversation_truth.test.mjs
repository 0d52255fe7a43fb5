// The conversation, the stall bar and the quit question tell what the real claude (e2e/
// node_modules) really does, run in Kivo terminals against the scripted model server on a machine
// that cannot reach the agents' services (so the reachability probe says they are unreachable):
// an edit claude refused is a failed step; a permission prompt claude shows is "Waiting for you"
// with its choices, and its number typed in the composer answers it without a bubble; a finished
// claude left alone is not "No internet", one whose message waits for a model that does not
// answer is; and the quit question names only the sessions at work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, withApp, xdotool } from '../lib/app.mjs';
import { agentEnv, agentHome, claudeReady, compose, killProcessesUnder } from '../lib/agent_homes.mjs';
import { SECOND_REPLY, startModelServer } from '../lib/model_server.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { setTheme } from '../lib/tabs.mjs';

const STEP_MS = 45_000;
// The stall shows 20 s after the transcript fell quiet, at the next probe pass (every 5 s).
const STALL_MS = 60_000;
const FIXED = 'Nothing changed: the readme has no goodbye.';
const TOUCHED = 'Touched the mark.';
const EDITED = 'The greeting is changed.';
const texts = (app, sel) => app.browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), sel);
const screen = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);
const typeInto = (app, id, data) => app.browser.execute((i, d) => window.__kivoTest.type(i, d), id, data);
const stallShown = async (app) => (await present(app, '[data-testid=conv-stalled]')) || present(app, '[data-testid=net-stall]');

// The last message the user typed, and how many tool results came back since.
function userTurn(body) {
  const messages = (body.messages || []).filter((m) => m.role === 'user');
  let results = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const blocks = Array.isArray(messages[i].content) ? messages[i].content : [{ type: 'text', text: String(messages[i].content) }];
    const text = blocks.filter((b) => b.type === 'text' && !b.text.startsWith('<system-reminder>')).map((b) => b.text).join(' ');
    if (text.trim() && blocks.at(-1).type === 'text') return { text, results };
    results += blocks.filter((b) => b.type === 'tool_result').length;
  }
  return { text: '', results };
}

// The model's steps for a message, by how many tool results it has seen; other messages get the
// server's own conversation (a command, then a second reply).
const script = (project) => (body, n) => {
  const { text, results } = userTurn(body);
  const use = (name, input) => ({ type: 'tool_use', id: `toolu_${name}_${n}`, name, input });
  const steps = text.includes('fix the readme')
    ? [[use('Read', { file_path: join(project, 'README.md') })], [use('Edit', { file_path: join(project, 'README.md'), old_string: 'goodbye', new_string: 'farewell' })], [{ type: 'text', text: FIXED }]]
    : text.includes('touch it')
      ? [[use('Bash', { command: 'touch kivo-mark', description: 'Make a mark file' })], [{ type: 'text', text: TOUCHED }]]
      : text.includes('change the greeting')
        ? [[use('Read', { file_path: join(project, 'README.md') })], [use('Edit', { file_path: join(project, 'README.md'), old_string: 'hello', new_string: 'hello, edited' })], [{ type: 'text', text: EDITED }]]
        : null;
  return steps && { blocks: steps[Math.min(results, steps.length - 1)] };
};

// A fresh app with one project and the model server; claude may use the tools `allow` names
// (Read, Edit and Write unless told), and asks before it runs a command.
async function withClaude(name, body, { allow = ['Read', 'Edit', 'Write'] } = {}) {
  const home = makeHome(`kivo-${name}-`);
  const project = join(home.home, 'work', 'app');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'README.md'), 'hello\n');
  const server = await startModelServer({ claudeScript: script(project) });
  agentHome(home.home, project, server);
  // Some starts turn auto mode on, which runs the command without asking.
  writeFileSync(join(home.home, '.claude', 'settings.json'), JSON.stringify({ permissions: { defaultMode: 'default', allow } }));
  try {
    await withApp(name, async (app) => {
      await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
      await collectConsoleErrors(app);
      await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
      await body(app, { server, project });
    }, { home, env: agentEnv(server) });
  } finally {
    killProcessesUnder(home.home);
    await server.close();
    home.cleanup();
  }
}

/** Starts claude from its button; resolves with its session once it waits for input. */
async function startClaude(app, count) {
  await app.browser.$('.agent-btn=Claude').click();
  const agent = await waitFor('the claude session', async () =>
    (await app.browser.execute(() => window.__kivoTest.sessions())).filter((s) => s.agent === 'claude')[count - 1]);
  await claudeReady(app, agent.id, STEP_MS);
  return agent;
}

test('real claude: a refused edit fails, a permission prompt waits with its choices, and No internet only while the model owes an answer', () =>
  withClaude('conversation-truth', async (app, { server, project }) => {
    const agent = await startClaude(app, 1);
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);

    // An Edit of a string the file does not hold: claude refuses it, the file stays as it was.
    await compose(app, 'fix the readme');
    await waitFor('the reply after the edit', async () => (await texts(app, '[data-testid=conv-say]')).includes(FIXED), STEP_MS);
    const work = await texts(app, '[data-testid=conv-work] .toggle');
    assert.equal(work.length, 1, work.join(' | '));
    assert.match(work[0], /2 steps · 1 failed/);
    assert.doesNotMatch(work[0], /edited|✓/);
    assert.match((await texts(app, '[data-testid=conv-change-out]'))[0] ?? '', /String to replace not found in file/);
    assert.deepEqual(await texts(app, '[data-testid=conv-work] .mini'), [], 'nothing to open');
    await app.screenshot('conversation-truth-failed-edit-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-truth-failed-edit-zenith');
    await setTheme(app, 'glass');

    // A command claude asks leave for: its prompt's choices read from the screen; "1" typed in
    // the composer picks the first, and shows as no message of the user's.
    await compose(app, 'touch it');
    await waitFor('the prompt\'s choices', async () => (await texts(app, '[data-testid=conv-menu-option]')).length === 4, STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}\n--- bar ---\n${await texts(app, '[data-testid=conv-waiting]')}`); });
    assert.match((await texts(app, '[data-testid=conv-waiting]'))[0], /Waiting for you/);
    assert.match((await texts(app, '[data-testid=conv-menu]'))[0], /Do you want to proceed\?/);
    assert.match((await texts(app, '[data-testid=conv-menu-option]'))[0], /^1\. Yes$/);
    await app.screenshot('conversation-truth-waiting-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-truth-waiting-zenith');
    await setTheme(app, 'glass');
    await compose(app, '1');
    await waitFor('the command run', () => existsSync(join(project, 'kivo-mark')), STEP_MS);
    await waitFor('the reply after the command', async () => (await texts(app, '[data-testid=conv-say]')).includes(TOUCHED), STEP_MS);
    assert.deepEqual(await texts(app, '[data-testid=conv-pending]'), [], 'no bubble for the answer');
    assert.deepEqual(await texts(app, '[data-testid=conv-user]'), ['fix the readme', 'touch it']);
    // The menu leaves the view once the screen is read again without it.
    await waitFor('the menu gone', async () => !(await present(app, '[data-testid=conv-menu]')), STEP_MS);

    // Done, at its prompt: its terminal busy and silent, and no stall for 30 s.
    const quietFrom = Date.now();
    let sawWaiting = false;
    while (Date.now() - quietFrom < 30_000) {
      assert.equal(await stallShown(app), false, `No internet on a finished agent after ${Date.now() - quietFrom} ms`);
      sawWaiting ||= (await app.browser.execute(() => window.__kivoTest.sessions())).find((s) => s.id === agent.id)?.status === 'waiting';
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.ok(sawWaiting, 'the agent idle at its prompt reads as waiting');

    // A message the model does not answer: the turn waits, and the probe finds no network.
    server.hold();
    await compose(app, 'are you still there');
    await waitFor('the request held', () => server.heldCount() > 0, STEP_MS);
    await waitFor('No internet', async () => (await present(app, '[data-testid=conv-stalled]')) && present(app, '[data-testid=net-stall]'), STALL_MS, 250);
    assert.match((await texts(app, '[data-testid=conv-stalled]'))[0], /waiting for the network/);
    await app.screenshot('conversation-truth-stalled-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-truth-stalled-zenith');
    await setTheme(app, 'glass');
    server.release();
    await waitFor('the answer at last', async () => (await texts(app, '[data-testid=conv-say]')).includes(SECOND_REPLY), STEP_MS);
    await waitFor('the stall gone', async () => !(await stallShown(app)), STEP_MS);
    await assertNoErrors(app);
  }));

test('the quit question names the claude whose message waits and the shell running sleep, not the claude done', () =>
  withClaude('conversation-truth-quit', async (app, { server }) => {
    const done = await startClaude(app, 1);
    await typeInto(app, done.id, 'run the tool, first time');
    await new Promise((r) => setTimeout(r, 700));
    await typeInto(app, done.id, '\r');
    await waitFor('the first claude done', async () => (await screen(app, done.id)).includes(SECOND_REPLY), STEP_MS);

    const asking = await startClaude(app, 2);
    server.hold();
    await typeInto(app, asking.id, 'are you still there');
    await new Promise((r) => setTimeout(r, 700));
    await typeInto(app, asking.id, '\r');
    await waitFor('the request held', () => server.heldCount() > 0, STEP_MS);

    const shell = await app.browser.execute(() => window.__kivoTest.newTerminal());
    await waitFor('the new shell\'s prompt', async () => (await screen(app, shell)).includes('$'), STEP_MS);
    await typeInto(app, shell, 'sleep 300\r');
    const state = () => app.browser.execute(() => window.__kivoTest.sessions().map((s) => ({ ...s, turn: window.__kivoTest.turn(s.id) })));
    await waitFor('the turns read', async () => {
      const list = await state();
      const of = (id) => list.find((s) => s.id === id);
      return of(done.id)?.turn === 'done' && of(done.id)?.status !== 'idle' && of(asking.id)?.turn === 'model' && of(shell)?.status !== 'idle';
    }, STEP_MS, 250).catch(async (e) => { throw new Error(`${e.message}\n${JSON.stringify(await state())}`); });

    await app.browser.execute(() => window.__KIVO__._e('kivo://quit-requested', null));
    await waitFor('the quit question', () => present(app, '[data-testid=alert-action-cancel]'), STEP_MS);
    const question = await app.browser.execute(() => document.querySelector('[data-testid=alert-dialog]')?.innerText ?? '');
    const names = question.split('•').slice(1).map((n) => n.split('\n')[0].trim());
    const list = await state();
    const nameOf = (id) => `app/${list.find((s) => s.id === id).name}`;
    assert.deepEqual(names, [nameOf(asking.id), nameOf(shell)], question);
    await app.screenshot('conversation-truth-quit');
    await app.browser.$('[data-testid=alert-action-cancel]').waitForClickable({ timeout: 15000 });
    await app.browser.$('[data-testid=alert-action-cancel]').click();
    await waitFor('the question gone', async () => !(await present(app, '[data-testid=alert-action-cancel]')));
    server.release();
    await assertNoErrors(app);
  }));

// Answers in words at claude's edit prompt: "yes" picks its "Yes", so the edit is made (before, it
// sent Escape, claude's "No", and "yes" as a message). Until then the conversation shows the edit
// as asked, not made. Then /clear from the composer: once claude is back at its prompt the
// command's panel is gone, and Enter in the composer sends the next message.
test('real claude: "yes" typed at its edit prompt makes the edit, and after /clear from the composer Enter sends', () =>
  withClaude('conversation-words', async (app, { server, project }) => {
    const agent = await startClaude(app, 1);
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);

    await compose(app, 'change the greeting');
    await waitFor("the edit's prompt", async () => (await texts(app, '[data-testid=conv-menu]')).some((t) => /Do you want to make this edit to README\.md\?/.test(t)), STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    const options = await texts(app, '[data-testid=conv-menu-option]');
    assert.equal(options.length, 3, options.join(' | '));
    assert.match(options[0], /^1\. Yes$/);
    assert.match(options[2], /^3\. No$/);
    await waitFor('the edit shown as asked', async () => (await texts(app, '[data-testid=conv-work] .toggle')).some((t) => /wants to edit README\.md/.test(t)), STEP_MS);
    assert.ok(!(await texts(app, '[data-testid=conv-work] .toggle')).some((t) => /edited README/.test(t)), 'not made yet');
    assert.equal(readFileSync(join(project, 'README.md'), 'utf8'), 'hello\n');
    await app.screenshot('conversation-words-asked-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-words-asked-zenith');
    await setTheme(app, 'glass');

    await compose(app, 'yes');
    await waitFor('the edit made', () => readFileSync(join(project, 'README.md'), 'utf8') === 'hello, edited\n', STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    await waitFor('the reply after the edit', async () => (await texts(app, '[data-testid=conv-say]')).includes(EDITED), STEP_MS);
    await waitFor('the edit shown made', async () => (await texts(app, '[data-testid=conv-work] .toggle')).some((t) => /edited README\.md \+1 −1/.test(t)), STEP_MS);
    assert.deepEqual(await texts(app, '[data-testid=conv-user]'), ['change the greeting'], 'the answer is no message');
    assert.deepEqual(await texts(app, '[data-testid=conv-pending]'), []);

    // "/" and the name: the composer learns claude's commands, and Enter runs the one chosen.
    await app.browser.$('[data-testid=conv-input]').click();
    xdotool('type', '--delay', '40', '/clear');
    await waitFor('the learnt commands', () => app.browser.execute(() => (localStorage.getItem('kivo:slashCmds:claude') ?? '').includes('"/clear"')), STEP_MS);
    await waitFor('/clear offered', async () => (await texts(app, '[data-testid=conv-slash] button')).some((t) => t.startsWith('/clear')), STEP_MS);
    xdotool('key', 'Return');
    await waitFor('claude cleared', async () => /Claude Code/.test(await screen(app, agent.id)) && !/Second|greeting is changed/.test(await screen(app, agent.id)), STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    await waitFor("the command's panel gone", async () => !(await present(app, '[data-testid=conv-dialog]')), STEP_MS);
    await app.screenshot('conversation-words-cleared-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-words-cleared-zenith');
    await setTheme(app, 'glass');
    await compose(app, 'hello after clear');
    const asked = () => server.turns('/v1/messages').some((r) => JSON.stringify(r.body.messages ?? '').includes('hello after clear'));
    await waitFor('the message after /clear sent', asked, STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, agent.id)}`); });
    await assertNoErrors(app);
  }, { allow: ['Read'] }));

// An agent waiting at its permission prompt has a turn that a quit would cut short: the quit
// question names it, and the person can stay.
test('the quit question names the claude waiting at its permission prompt', () =>
  withClaude('conv-truth-prompt', async (app) => {
    const asking = await startClaude(app, 1);
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer ready', () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]')?.readOnly === false), STEP_MS);
    await compose(app, 'touch it');
    await waitFor('the prompt\'s choices', async () => (await texts(app, '[data-testid=conv-menu-option]')).length === 4, STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${await screen(app, asking.id)}`); });
    const state = () => app.browser.execute(() => window.__kivoTest.sessions().map((s) => ({ ...s, turn: window.__kivoTest.turn(s.id) })));
    await waitFor('its turn waits on the user', async () =>
      (await app.browser.execute((i) => window.__kivoTest.turn(i), asking.id)) === 'question', STEP_MS)
      .catch(async (e) => { throw new Error(`${e.message}\n${JSON.stringify(await state())}\n--- screen ---\n${await screen(app, asking.id)}`); });

    await app.browser.execute(() => window.__KIVO__._e('kivo://quit-requested', null));
    await waitFor('the quit question', () => present(app, '[data-testid=alert-action-cancel]'), STEP_MS);
    const question = await app.browser.execute(() => document.querySelector('[data-testid=alert-dialog]')?.innerText ?? '');
    const names = question.split('•').slice(1).map((n) => n.split('\n')[0].trim());
    const name = (await app.browser.execute(() => window.__kivoTest.sessions())).find((s) => s.id === asking.id).name;
    assert.deepEqual(names, [`app/${name}`], question);
    await app.screenshot('conversation-truth-quit-prompt-glass');
    await setTheme(app, 'zenith');
    await app.screenshot('conversation-truth-quit-prompt-zenith');
    await setTheme(app, 'glass');
    await app.browser.$('[data-testid=alert-action-cancel]').waitForClickable({ timeout: 15000 });
    await app.browser.$('[data-testid=alert-action-cancel]').click();
    await waitFor('the question gone', async () => !(await present(app, '[data-testid=alert-action-cancel]')));
    // The agent still waits at its prompt: nothing was ended.
    assert.match(await screen(app, asking.id), /Do you want to proceed\?/);
    await assertNoErrors(app);
  }));
