// Captures the real claude's and codex's terminal screens, as the page's terminal pane holds
// them, while the tools run against the scripted model server: the start screen, the slash
// menu, the menu closed again, the end of a turn, and claude's question and permission menus.
// Run by hand when a tool's screens change:
//   KIVO_BINARY=build/kivo xvfb-run -a node e2e/tools/capture_screens.mjs OUT_DIR
// and pick from OUT_DIR what the screen parsers' tests need (trimmed to what they read).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { makeHome, waitFor, withApp } from '../lib/app.mjs';
import { agentEnv, agentHome, killProcessesUnder } from '../lib/agent_homes.mjs';
import { startModelServer } from '../lib/model_server.mjs';

const out = resolve(process.argv[2] || 'screens');
mkdirSync(out, { recursive: true });
const home = makeHome('kivo-capture-');
// claude is asked a question, and to run a command it asks leave for; any other message gets
// the scripted conversation.
const userText = (body) => {
  const last = (body.messages || []).filter((m) => m.role === 'user').at(-1);
  const blocks = Array.isArray(last?.content) ? last.content : [{ type: 'text', text: String(last?.content ?? '') }];
  return blocks.at(-1)?.type === 'text' ? blocks.filter((b) => b.type === 'text').map((b) => b.text).join(' ') : '';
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
    return null;
  },
});
const project = join(home.home, 'work', 'app');
mkdirSync(project, { recursive: true });
agentHome(home.home, project, server, { allowBash: false });

const FIRST_RUN = /Make auto mode your default/;
const menuRows = (t) => (t.match(/^\s*❯?\s*\/[\w:-]+/gm) || []).length;
const screenOf = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i), id);
const type = (app, id, data) => app.browser.execute((i, d) => window.__kivoTest.type(i, d), id, data);
const save = (name, lines) => writeFileSync(join(out, `${name}.txt`), lines.join('\n') + '\n');
const waitScreen = (app, id, what, test, ms = 45000) =>
  waitFor(what, async () => { const s = await screenOf(app, id); return test(s.join('\n')) ? s : null; }, ms, 100);

async function capture(app, agent, steps) {
  await app.browser.execute((a) => window.__kivoTest && document.querySelector('.agent-btn') && [...document.querySelectorAll('.agent-btn')].find((b) => b.textContent.toLowerCase().includes(a)).click(), agent);
  const s = await waitFor(`the ${agent} session`, async () =>
    (await app.browser.execute(() => window.__kivoTest.sessions())).find((x) => x.agent === agent));
  for (const [name, keys, what, test] of steps) {
    if (keys) await type(app, s.id, keys);
    const screen = await waitScreen(app, s.id, what, (t) => test(t) || FIRST_RUN.test(t));
    if (FIRST_RUN.test(screen.join('\n')) && !test(screen.join('\n'))) {
      // A question claude asks once, on some starts: kept, and declined as the screen says.
      save(`${agent}-first-run`, screen);
      await type(app, s.id, '\x1b');
      save(`${agent}-${name}`, await waitScreen(app, s.id, what, test));
    } else save(`${agent}-${name}`, screen);
  }
}

try {
  await withApp('capture', async (app) => {
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), project);
    // The terminal fills the column, so the tools have rows enough for their menus.
    await app.browser.$('[data-testid=term-fill]').click();
    await capture(app, 'claude', [
      ['start', null, 'the start screen', (t) => t.includes('❯') && t.includes('Opus')],
      ['slash', '/', 'the slash menu', (t) => menuRows(t) >= 3],
      ['menu-closed', '\x1b', 'the menu closed', (t) => menuRows(t) === 0],
      ['done', '\x7frun the tool, first time\r', 'the second reply', (t) => t.includes('Second reply')],
      ['ask', 'ask me\r', 'the question', (t) => /2\. Blue/.test(t)],
      ['ask-declined', '\x1b', 'the question declined', (t) => t.includes('Declined') && /for shortcuts/.test(t)],
      ['permission', 'touch it\r', 'the permission prompt', (t) => /Do you want to proceed\?/.test(t) && /4\. No/.test(t)],
      ['permission-declined', '\x1b', 'the prompt declined', (t) => !/Do you want to proceed\?/.test(t) && /for shortcuts/.test(t)],
    ]);
    await capture(app, 'codex', [
      ['start', null, 'the start screen', (t) => t.includes('for shortcuts') && t.includes('kivo-test')],
      ['slash', '/', 'the slash popup', (t) => menuRows(t) >= 3],
      ['menu-closed', '\x1b', 'the popup closed', (t) => menuRows(t) === 0],
      ['done', '\x7frun the tool, first time\r', 'the end of the turn', (t) => t.includes('Worked for')],
    ]);
  }, { home, env: agentEnv(server) });
} finally {
  killProcessesUnder(home.home);
  await server.close();
  home.cleanup();
}
console.log(`screens in ${out}`);
