// The real claude and codex tools, installed from the npm registry into e2e/node_modules, run in
// Kivo terminals of the real window against the scripted model server on 127.0.0.1: each
// session is recognised while it runs, its transcript is read from the file the tool wrote, and
// it resolves after the tool has ended and after it was resumed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, makeHome, waitFor } from '../lib/app.mjs';
import { agentEnv, claudeHome, codexHome, killProcessesUnder, tools } from '../lib/agent_homes.mjs';
import { startModelServer, FIRST_REPLY, SECOND_REPLY, TOOL_MARK } from '../lib/model_server.mjs';
const STEP_MS = 45_000;

for (const tool of ['claude', 'codex']) {
  if (!existsSync(join(tools, tool))) {
    throw new Error(`${tool} is not installed in e2e/node_modules: run scripts/setup.sh (npm ci in e2e/)`);
  }
}

// ---- terminals from the page --------------------------------------------------------------

async function spawnTerminal(app, cwd) {
  const r = await app.browser.executeAsync((dir, done) => {
    window.__realOut = window.__realOut || {};
    let id;
    const early = [];
    const decoder = new TextDecoder();
    const channel = new window.__KIVO__.Channel((piece) => {
      const text = decoder.decode(piece, { stream: true });
      if (id === undefined) early.push(text); else window.__realOut[id] += text;
    });
    window.__KIVO__.invoke('pty_spawn', { cols: 120, rows: 40, cwd: dir, onData: channel }).then((n) => {
      id = n;
      window.__realOut[n] = early.join('');
      done({ ok: n });
    }, (e) => done({ err: String(e) }));
  }, cwd);
  if ('err' in r) throw new Error(`pty_spawn failed: ${r.err}`);
  return r.ok;
}

// The terminal's output with escape sequences and all white space taken out: full-screen tools
// move the cursor instead of writing spaces, so texts are compared without them.
const squeeze = (text) => text
  .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, '')
  .replace(/\x1b\[[0-9;?<>=]*[ -/]*[@-~]/g, '')
  .replace(/\x1b[@-_]/g, '')
  .replace(/\s+/g, '');

class Terminal {
  constructor(app, id) {
    this.app = app;
    this.id = id;
    this.mark = 0;
  }
  // The shell reads what is typed once it is ready, so nothing waits for its prompt. A login
  // shell sets its own PATH, so the tools' folder is put in front of it there.
  static async open(app, cwd) {
    const t = new Terminal(app, await spawnTerminal(app, cwd));
    await t.write(`export PATH='${tools}':"$PATH"\r`);
    return t;
  }
  async output() {
    return this.app.browser.execute((n) => window.__realOut[n] || '', this.id);
  }
  // Waits for a text in what the terminal printed since the last `expectFrom`.
  async waitForText(text, what = text, ms = STEP_MS) {
    const want = squeeze(text);
    return waitFor(`${what} in terminal ${this.id}`, async () => squeeze((await this.output()).slice(this.mark)).includes(want), ms, 100)
      .catch(async (e) => { throw new Error(`${e.message}\n--- terminal output ---\n${(await this.output()).slice(-3000)}`); });
  }
  async expectFrom() { this.mark = (await this.output()).length; }
  write(data) { return this.app.invoke('pty_write', { id: this.id, data }); }
  // Types a line as a user would: the text, and Enter once the tool has shown it.
  async type(line) {
    await this.write(line);
    await this.waitForText(line, `the typed "${line}"`);
    await this.write('\r');
  }
  // Types a line and presses Enter until `taken()` answers. Codex reads keys that arrive close
  // together as a paste, and an Enter among them is a new line of the message, not a send. Its
  // echo is only waited for to pace the keys: a hint drawn amid it can hide it from the match.
  async submit(line, taken, what) {
    await this.write(line);
    await this.waitForText(line, `the typed "${line}"`, 10_000).catch(() => {});
    const end = Date.now() + STEP_MS;
    for (;;) {
      await this.write('\r');
      try {
        return await waitFor(what, taken, 5000, 250);
      } catch (e) {
        if (Date.now() > end) throw new Error(`${e.message}\n--- terminal output ---\n${(await this.output()).slice(-3000)}`);
      }
    }
  }
  async exit(command = '/exit') {
    await this.submit(command, async () => (await this.app.invoke('pty_busy', { id: this.id })) === false,
      `the shell back in terminal ${this.id}`);
  }
  async run(command) {
    await this.expectFrom();
    await this.write(`${command}\r`);
  }
  session() { return this.app.invoke('pty_agent_session', { id: this.id }); }
  async waitForSession(what) {
    return waitFor(`${what} recognised in terminal ${this.id}`, () => this.session(), STEP_MS, 250)
      .catch(async (e) => { throw new Error(`${e.message}\n--- terminal output ---\n${(await this.output()).slice(-3000)}`); });
  }
  async waitForPrompt() {
    await waitFor(`the shell back in terminal ${this.id}`, async () => (await this.app.invoke('pty_busy', { id: this.id })) === false, STEP_MS, 100)
      .catch(async (e) => { throw new Error(`${e.message}\n--- terminal output ---\n${(await this.output()).slice(-3000)}`); });
  }
}

// ---- what the transcripts must show -------------------------------------------------------

async function readAll(app, agent, sessionId, cwd) {
  const chunk = await app.invoke('transcript_read', { agent, sessionId, cwd });
  assert.equal(chunk.found, true, `${agent} transcript of ${sessionId} not found`);
  return chunk;
}

const count = (lines, text) => lines.filter((l) => l.includes(text)).length;

async function waitForReplies(app, agent, sessionId, cwd, times) {
  return waitFor(`${times} second replies in the ${agent} transcript`, async () => {
    const chunk = await app.invoke('transcript_read', { agent, sessionId, cwd });
    return chunk.found && count(chunk.lines, SECOND_REPLY) >= times ? chunk : null;
  }, STEP_MS, 250);
}

// The conversation as the transcript holds it: the reply with its tool call, the tool's
// output, and the second reply, in that order.
function assertConversation(lines, agent) {
  const at = (text) => lines.findIndex((l) => l.includes(text));
  const first = at(FIRST_REPLY), tool = lines.findIndex((l, i) => i > first && l.includes(TOOL_MARK)),
    second = at(SECOND_REPLY);
  assert.ok(first >= 0, `${agent}: first reply in the transcript`);
  assert.ok(tool > first, `${agent}: the tool's call and output after the first reply`);
  assert.ok(second > tool, `${agent}: the second reply after the tool`);
}

// Runs `body` with the app, a model server and a project folder in a fresh home; the tools'
// own processes that outlive the app (codex's daemon) are ended afterwards.
async function withAgents(name, body) {
  const home = makeHome(`kivo-real-${name}-`);
  const server = await startModelServer();
  const project = join(home.home, 'work', 'app');
  mkdirSync(project, { recursive: true });
  const started = Date.now();
  try {
    await withApp(name, (app) => body(app, { home: home.home, project, server }), {
      home,
      env: { ...agentEnv(server), PATH: `${tools}:${process.env.PATH}` },
    });
    // Nothing leaves the machine: the proxy refuses every other host. What a tool still tries
    // is printed, so a new version's calls home show up in the log.
    if (server.outside.length) console.log(`# ${name} tried, refused: ${[...new Set(server.outside)].join(', ')}`);
  } finally {
    killProcessesUnder(home.home);
    await server.close();
    home.cleanup();
    console.log(`# ${name}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
}

// ---- claude -------------------------------------------------------------------------------

test('real claude: a fresh session, then resumed by id and by name', async () => {
  await withAgents('claude', async (app, { home, project }) => {
    claudeHome(home, project);
    const key = project.replace(/[^A-Za-z0-9]/g, '-');
    // The terminal takes every CLAUDE* variable out of its environment; a user sets them there.
    const setup = 'export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1';
    const claude = 'claude --allowedTools Bash';

    const first = await Terminal.open(app, project);
    assert.equal(await first.session(), null);
    await first.write(`${setup}\r`);
    await first.run(claude);
    const found = await first.waitForSession('claude');
    assert.equal(found.agent, 'claude');
    const id = found.sessionId;
    const live = JSON.parse(readFileSync(join(home, '.claude', 'sessions',
      readdirSync(join(home, '.claude', 'sessions')).find((n) => n.endsWith('.json'))), 'utf8'));
    assert.equal(live.sessionId, id, 'the id of the session file');
    await first.waitForText('Claude Code', 'the claude screen');
    await first.type('run the tool, first time');
    let chunk = await waitForReplies(app, 'claude', id, project, 1);
    assert.equal(chunk.path, join(home, '.claude', 'projects', key, `${id}.jsonl`));
    assertConversation(chunk.lines, 'claude');
    await first.type('/rename kivo-e2e');
    await first.waitForText('Session renamed', 'the new name');
    await first.type('/exit');
    await first.waitForPrompt();
    assert.deepEqual(await first.session(), { agent: 'claude', sessionId: id }, 'the last session after exit');
    assert.deepEqual(await app.invoke('pty_resolve_agent_session', { agent: 'claude', sessionId: id, cwd: project }),
      { agent: 'claude', sessionId: id });

    // Resumed in terminals that have seen no session yet, so each answer is a new recognition.
    const byId = await Terminal.open(app, project);
    await byId.write(`${setup}\r`);
    await byId.run(`${claude} --resume ${id}`);
    assert.deepEqual(await byId.waitForSession('claude --resume'), { agent: 'claude', sessionId: id });
    await byId.waitForText('Claude Code', 'the claude screen');
    await byId.type('/exit');
    await byId.waitForPrompt();

    const byName = await Terminal.open(app, project);
    await byName.write(`${setup}\r`);
    await byName.run(`${claude} -r kivo-e2e`);
    assert.deepEqual(await byName.waitForSession('claude -r <name>'), { agent: 'claude', sessionId: id });
    await byName.waitForText('Claude Code', 'the claude screen');
    await byName.type('run the tool once more');
    chunk = await waitForReplies(app, 'claude', id, project, 2);
    assert.equal(chunk.path, join(home, '.claude', 'projects', key, `${id}.jsonl`), 'the resumed run appends');
    await byName.type('/exit');
    await byName.waitForPrompt();
    assert.deepEqual(await byName.session(), { agent: 'claude', sessionId: id });
    assert.deepEqual(await app.invoke('pty_resolve_agent_session', { agent: 'claude', sessionId: id, cwd: project }),
      { agent: 'claude', sessionId: id });
  });
});

// ---- codex --------------------------------------------------------------------------------

function rollouts(home) {
  const found = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else if (e.name.endsWith('.jsonl')) found.push(join(dir, e.name));
    }
  };
  walk(join(home, '.codex', 'sessions'));
  return found.sort();
}

test('real codex: through the npm wrapper with its daemon, fresh and resumed', async () => {
  await withAgents('codex', async (app, { home, project, server }) => {
    codexHome(home, project, server);
    // The composer is drawn while the tool still loads its session, and Enter is not taken
    // then: the model's name in the footer says it has loaded.
    const codexScreen = async (t) => {
      await t.waitForText('for shortcuts', 'the codex composer');
      await t.waitForText('kivo-test', 'the codex session loaded');
    };
    // While a turn runs, what is typed is queued as the next message: /exit waits for its end.
    const turnDone = (t) => t.waitForText('Worked for', 'the end of the turn');

    // As installed: the node wrapper leads the group and the daemon holds the rollout.
    const first = await Terminal.open(app, project);
    await first.run('codex');
    await codexScreen(first);
    assert.equal(await first.session(), null, 'no rollout before the first prompt');
    await first.expectFrom();
    const found = await first.submit('run the tool, first time', () => first.session(), 'codex recognised');
    assert.equal(found.agent, 'codex');
    const id = found.sessionId;
    const [file] = rollouts(home);
    assert.ok(file.endsWith(`-${id}.jsonl`), `the rollout written: ${file}`);
    let chunk = await waitForReplies(app, 'codex', id, project, 1);
    assert.equal(chunk.path, file);
    assertConversation(chunk.lines, 'codex');
    await turnDone(first);
    await first.exit();
    assert.deepEqual(await first.session(), { agent: 'codex', sessionId: id }, 'the last session after exit');
    assert.deepEqual(await app.invoke('pty_resolve_agent_session', { agent: 'codex', sessionId: id, cwd: project }),
      { agent: 'codex', sessionId: id });

    // Resumed by id, and as the folder's last session, in terminals that have seen no session.
    const byId = await Terminal.open(app, project);
    await byId.run(`codex resume ${id}`);
    await codexScreen(byId);
    assert.deepEqual(await byId.waitForSession('codex resume <id>'), { agent: 'codex', sessionId: id });
    await byId.exit();

    const last = await Terminal.open(app, project);
    await last.run('codex resume --last');
    await codexScreen(last);
    assert.deepEqual(await last.waitForSession('codex resume --last'), { agent: 'codex', sessionId: id });
    await last.exit();
    assert.deepEqual(await last.session(), { agent: 'codex', sessionId: id });
    assert.deepEqual(await app.invoke('pty_resolve_agent_session', { agent: 'codex', sessionId: id, cwd: project }),
      { agent: 'codex', sessionId: id });
  });
});

// Two codex sessions in one folder, both rollouts held by the one daemon: the terminal started
// first and prompted last must not take the other's rollout, which began after it started.
test('real codex: two sessions in one folder at once, each terminal names its own', async () => {
  await withAgents('codex-two', async (app, { home, project, server }) => {
    codexHome(home, project, server);
    const codexScreen = async (t) => {
      await t.waitForText('for shortcuts', 'the codex composer');
      await t.waitForText('kivo-test', 'the codex session loaded');
    };
    const first = await Terminal.open(app, project);
    await first.run('codex');
    await codexScreen(first);
    const second = await Terminal.open(app, project);
    await second.run('codex');
    await codexScreen(second);

    await second.expectFrom();
    const b = await second.submit('run the tool, second terminal', () => second.session(), 'codex recognised in the second terminal');
    await waitForReplies(app, 'codex', b.sessionId, project, 1);
    assert.equal(await first.session(), null, 'the first terminal has no session before its own prompt');

    await first.expectFrom();
    const a = await first.submit('run the tool, first terminal', () => first.session(), 'codex recognised in the first terminal');
    assert.notEqual(a.sessionId, b.sessionId, 'two sessions');
    const files = rollouts(home);
    assert.equal(files.length, 2);
    assert.ok(files.some((f) => f.endsWith(`-${a.sessionId}.jsonl`)) && files.some((f) => f.endsWith(`-${b.sessionId}.jsonl`)));
    const chunk = await waitForReplies(app, 'codex', a.sessionId, project, 1);
    assert.ok(chunk.lines.some((l) => l.includes('run the tool, first terminal')), "the first terminal's rollout holds its prompt");
    assert.ok(!chunk.lines.some((l) => l.includes('second terminal')), "and not the other's");
    assert.deepEqual(await second.session(), b, 'the second keeps its own');
  });
});
