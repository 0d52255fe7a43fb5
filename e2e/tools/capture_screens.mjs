// Captures the real claude's and codex's terminal screens, as the page's terminal pane holds
// them, while the tools run against the scripted model server: the start screen, the slash
// menu, the menu closed again, the end of a turn, claude's question and permission menus (a
// command's and an edit's), claude waiting on a model that does not answer and interrupted,
// /clear typed and done, claude's /status panel, and codex's approval menus (approval_policy
// "on-request": a command, a patch), the menu Ctrl+C brings up while its task runs, and its
// /status panel. Run by hand when a tool's screens change:
//   KIVO_BINARY=build/kivo xvfb-run -a node e2e/tools/capture_screens.mjs OUT_DIR
// and pick from OUT_DIR what the screen parsers' tests need (trimmed to what they read).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { makeHome, waitFor, withApp } from '../lib/app.mjs';
import { agentEnv, agentHome, killProcessesUnder } from '../lib/agent_homes.mjs';
import { codexMessage, startModelServer } from '../lib/model_server.mjs';

const out = resolve(process.argv[2] || 'screens');
mkdirSync(out, { recursive: true });
const home = makeHome('kivo-capture-');
const project = join(home.home, 'work', 'app');
// claude is asked a question, to run a command it asks leave for and to edit a file; any other
// message gets the scripted conversation.
const userText = (body) => {
  const last = (body.messages || []).filter((m) => m.role === 'user').at(-1);
  const blocks = Array.isArray(last?.content) ? last.content : [{ type: 'text', text: String(last?.content ?? '') }];
  return blocks.at(-1)?.type === 'text' ? blocks.filter((b) => b.type === 'text').map((b) => b.text).join(' ') : '';
};
const editSteps = (n) => [
  [{ type: 'tool_use', id: `toolu_read_${n}`, name: 'Read', input: { file_path: join(project, 'app.py') } }],
  [{ type: 'tool_use', id: `toolu_edit_${n}`, name: 'Edit', input: { file_path: join(project, 'app.py'), old_string: "'Hello, '", new_string: "'Hi, '" } }],
  [{ type: 'text', text: 'Edited.' }],
];
// The message codex answers with a call, and how many of its results came back since.
const codexTurn = (body) => {
  const input = Array.isArray(body.input) ? body.input : [];
  let results = 0;
  for (let i = input.length - 1; i >= 0; i--) {
    const item = input[i];
    if (item.type === 'message' && item.role === 'user' && !JSON.stringify(item.content).includes('environment_context')) {
      return { text: JSON.stringify(item.content), results };
    }
    if (/_output$/.test(item.type)) results++;
  }
  return { text: '', results };
};
const exec = (args, n) => ({ type: 'function_call', name: 'exec_command', call_id: `call_capture_${n}`, arguments: JSON.stringify(args) });
const PATCH = "apply_patch <<'EOF'\n*** Begin Patch\n*** Update File: README.md\n@@\n-hello\n+hello, patched\n*** End Patch\nEOF\n";
const codexCalls = {
  'escalate it': { cmd: 'touch approved.txt', sandbox_permissions: 'require_escalated', justification: 'Make a file' },
  'execpatch good': { cmd: PATCH },
  'sleep it': { cmd: 'sleep 30; echo slept', sandbox_permissions: 'require_escalated', justification: 'Wait', yield_time_ms: 60000 },
};
const server = await startModelServer({
  claudeScript: (body, n) => {
    const text = userText(body);
    if (text.includes('ask me')) {
      const question = { question: 'Which colour?', header: 'Colour', multiSelect: false, options: [{ label: 'Red', description: 'warm' }, { label: 'Blue', description: 'cool' }] };
      return { blocks: [{ type: 'tool_use', id: `toolu_ask_${n}`, name: 'AskUserQuestion', input: { questions: [question] } }] };
    }
    if (text.includes('touch it')) {
      return { blocks: [{ type: 'tool_use', id: `toolu_touch_${n}`, name: 'Bash', input: { command: 'touch kivo-mark', description: 'Make a mark file' } }] };
    }
    if (text.includes('edit it')) {
      const results = (body.messages || []).slice((body.messages || []).findLastIndex((m) => m.role === 'user' && userText({ messages: [m] }).includes('edit it')))
        .filter((m) => Array.isArray(m.content) && m.content.some((b) => b.type === 'tool_result')).length;
      return { blocks: editSteps(n)[Math.min(results, 2)] };
    }
    return null;
  },
  codexScript: (body, n) => {
    const { text, results } = codexTurn(body);
    const call = Object.entries(codexCalls).find(([said]) => text.includes(said));
    if (!call) return null;
    return { items: [results ? codexMessage('Done.', `msg_capture_${n}`) : exec(call[1], n)] };
  },
});
mkdirSync(project, { recursive: true });
writeFileSync(join(project, 'app.py'), "def greet(name):\n    return 'Hello, ' + name\n");
writeFileSync(join(project, 'README.md'), 'hello\n');
agentHome(home.home, project, server, { allowBash: false });

const FIRST_RUN = /Make auto mode your default/;
const menuRows = (t) => (t.match(/^\s*❯?\s*\/[\w:-]+/gm) || []).length;
const screenOf = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i), id);
const type = (app, id, data) => app.browser.execute((i, d) => window.__kivoTest.type(i, d), id, data);
const save = (name, lines) => writeFileSync(join(out, `${name}.txt`), lines.join('\n') + '\n');
const waitScreen = (app, id, what, test, ms = 45000) =>
  waitFor(what, async () => { const s = await screenOf(app, id); return test(s.join('\n')) ? s : null; }, ms, 100)
    .catch(async (e) => { throw new Error(`${e.message}\n--- screen ---\n${(await screenOf(app, id)).join('\n')}`); });

// Starts `agent` from its button in a new terminal and saves the screen after each step: the
// keys typed (or a function run), what is waited for, and the test of the screen that shows it.
async function capture(app, agent, steps) {
  const count = async () => (await app.browser.execute(() => window.__kivoTest.sessions())).filter((x) => x.agent === agent).length;
  const before = await count();
  await app.browser.execute((a) => [...document.querySelectorAll('.agent-btn')].find((b) => b.textContent.toLowerCase().includes(a)).click(), agent);
  const s = await waitFor(`the ${agent} session`, async () =>
    (await app.browser.execute(() => window.__kivoTest.sessions())).filter((x) => x.agent === agent)[before]);
  for (const [name, keys, what, test] of steps) {
    if (typeof keys === 'function') await keys(s.id);
    else if (keys) await type(app, s.id, keys);
    const screen = await waitScreen(app, s.id, what, (t) => test(t) || FIRST_RUN.test(t));
    if (FIRST_RUN.test(screen.join('\n')) && !test(screen.join('\n'))) {
      // A question claude asks once, on some starts: kept, and declined as the screen says.
      save(`${agent}-first-run`, screen);
      await type(app, s.id, '\x1b');
      if (name) save(`${agent}-${name}`, await waitScreen(app, s.id, what, test));
    } else if (name) save(`${agent}-${name}`, screen);
  }
}

// A message typed as a person would: its text, and Enter a moment after the tool shows it (an
// Enter right behind the text is read as part of a paste).
const say = (app, text) => async (id) => {
  await type(app, id, text);
  await waitScreen(app, id, `"${text}" typed`, (t) => t.includes(text));
  await new Promise((r) => setTimeout(r, 300));
  await type(app, id, '\r');
};
// "/" opens the tool's command menu; typed too soon after a question it closed, it may not, and
// is typed again.
const openMenu = (app) => async (id) => {
  await type(app, id, '/');
  await waitFor('the menu', async () => menuRows((await screenOf(app, id)).join('\n')) >= 3, 3000, 100).catch(async () => {
    await type(app, id, '\x7f');
    await new Promise((r) => setTimeout(r, 500));
    await type(app, id, '/');
  });
};
// An input row of the tool's with `text` in it, and no more than its status lines below.
// (claude puts a no-break space after its mark there).
const inputHolds = (t, text) => t.split('\n').slice(-4).some((l) => /^[❯›]\s/u.test(l) && l.includes(text));

try {
  await withApp('capture', async (app) => {
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
    // The terminal fills the column, so the tools have rows enough for their menus.
    await app.browser.$('[data-testid=term-fill]').click();
    await capture(app, 'claude', [
      ['start', null, 'the start screen', (t) => t.includes('❯') && t.includes('Opus')],
      ['slash', openMenu(app), 'the slash menu', (t) => menuRows(t) >= 3],
      ['menu-closed', '\x1b', 'the menu closed', (t) => menuRows(t) === 0],
      ['done', '\x7frun the tool, first time\r', 'the second reply', (t) => t.includes('Second reply')],
      ['ask', 'ask me\r', 'the question', (t) => /2\. Blue/.test(t)],
      ['ask-declined', '\x1b', 'the question declined', (t) => t.includes('Declined') && /for shortcuts/.test(t)],
      ['permission', 'touch it\r', 'the permission prompt', (t) => /Do you want to proceed\?/.test(t) && /4\. No/.test(t)],
      ['permission-declined', '\x1b', 'the prompt declined', (t) => !/Do you want to proceed\?/.test(t) && /for shortcuts/.test(t)],
      ['edit-permission', 'edit it\r', "the edit's permission prompt", (t) => /make this edit/.test(t) && /3\. No/.test(t)],
      [null, '\x1b', 'the edit declined', (t) => !/make this edit/.test(t) && /for shortcuts/.test(t)],
      // The model holds its answer: claude's spinner goes on over the lines of its last turn.
      ['hung', async (id) => { server.hold(); await say(app, 'are you there')(id); }, 'claude waiting on its model', (t) => /esc to interrupt/.test(t) && /…/.test(t)],
      ['interrupted', '\x1b', 'claude interrupted', (t) => !/esc to interrupt/.test(t) && inputHolds(t, 'are you there')],
      [null, async (id) => { server.release(); await type(app, id, '\x15'); }, 'the input emptied', (t) => !inputHolds(t, 'are you there')],
      ['clear-typed', '/clear', '/clear typed', (t) => inputHolds(t, '/clear')],
      ['cleared', '\r', '/clear done', (t) => !inputHolds(t, '/clear') && t.includes('Claude Code') && /for shortcuts/.test(t)],
      ['status', say(app, '/status'), "claude's status panel", (t) => /esc to close/.test(t)],
      [null, '\x1b', 'the panel closed', (t) => !/esc to close/.test(t)],
    ]);
    await capture(app, 'codex', [
      ['start', null, 'the start screen', (t) => t.includes('for shortcuts') && t.includes('kivo-test')],
      // A message in its input, not sent yet: how the composer's message shows once codex took it.
      ['typed', 'hello codex', 'the message typed', (t) => inputHolds(t, 'hello codex')],
      [null, '\x15', 'the input emptied', (t) => !inputHolds(t, 'hello codex')],
      ['slash', '/', 'the slash popup', (t) => menuRows(t) >= 3],
      ['menu-closed', '\x1b', 'the popup closed', (t) => menuRows(t) === 0],
      // codex reads keys that come together as a paste, in which Enter is a new line: the
      // message is typed first, and Enter once it shows.
      ['done', async (id) => { await type(app, id, '\x7f'); await say(app, 'run the tool, first time')(id); }, 'the end of the turn', (t) => t.includes('Worked for')],
    ]);
    // codex asking before it runs what it may not: a command outside its sandbox, a patch.
    const cfg = join(home.home, '.codex', 'config.toml');
    writeFileSync(cfg, readFileSync(cfg, 'utf8').replace('approval_policy = "never"', 'approval_policy = "on-request"').replace('sandbox_mode = "danger-full-access"', 'sandbox_mode = "workspace-write"'));
    const approval = (t) => /Would you like to/.test(t) && /3\. No/.test(t);
    await capture(app, 'codex', [
      [null, null, 'the start screen', (t) => t.includes('for shortcuts') && t.includes('kivo-test')],
      ['approval', say(app, 'escalate it'), 'the approval of a command', approval],
      [null, '\x1b', 'the approval declined', (t) => !approval(t) && /for shortcuts/.test(t)],
      ['approval-patch', say(app, 'execpatch good'), 'the approval of a patch', (t) => approval(t) && t.includes('edits')],
      [null, '\x1b', 'the approval declined', (t) => !approval(t) && /for shortcuts/.test(t)],
      [null, say(app, 'sleep it'), 'the approval of a long command', approval],
      [null, 'y', 'the command running', (t) => /esc to interrupt/.test(t)],
      ['ctrl-c', '\x03', 'the menu of Ctrl+C', (t) => /enter select/.test(t)],
      [null, '\x1b', 'the menu closed', (t) => !/enter select/.test(t)],
      ['status', say(app, '/status'), "codex's status panel", (t) => /esc close/.test(t)],
    ]);
  }, { home, env: agentEnv(server) });
} finally {
  killProcessesUnder(home.home);
  await server.close();
  home.cleanup();
}
console.log(`screens in ${out}`);
