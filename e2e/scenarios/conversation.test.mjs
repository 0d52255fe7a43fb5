// The conversation view in the real window, with a fake claude on PATH: it records its session
// as the tool does, writes a real transcript where the back end looks for it, echoes each message
// it is typed into the transcript, and draws a numbered menu for one slash command. Everything is
// driven with real clicks and keys; both themes are photographed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { join } from 'node:path';
import { waitFor, wheelUp, withApp, xdotool } from '../lib/app.mjs';
import { buildSource, centreOf, drag, pageOrigin, startSource } from '../lib/drag.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { fakeAgent } from '../lib/agent_homes.mjs';

const ID = '5a1c0e2f-3b4d-4e6f-8a9b-0c1d2e3f4a5b';
const sessions = (app) => app.browser.execute(() => window.__kivoTest.sessions());
const text = (app, sel) => app.browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), sel);

// The fake agent. Raw keys in, so the test sees exactly what the page typed; bracketed pastes are
// taken whole. The transcript gets one user and one assistant record per message.
const fakeClaude = (node) => `#!${node}
const fs = require('fs');
const path = require('path');
if (process.argv.includes('--version')) { console.log('2.0.0 (Claude Code)'); process.exit(0); }
const home = process.env.HOME;
const id = process.env.KIVO_FAKE_ID;
fs.mkdirSync(path.join(home, '.claude', 'sessions'), { recursive: true });
fs.writeFileSync(path.join(home, '.claude', 'sessions', process.pid + '.json'),
  JSON.stringify({ pid: process.pid, sessionId: id, cwd: process.cwd(), startedAt: 0 }));
const key = process.cwd().replace(/[^A-Za-z0-9]/g, '-');
const dir = path.join(home, '.claude', 'projects', key);
fs.mkdirSync(dir, { recursive: true });
const transcript = path.join(dir, id + '.jsonl');
const keysLog = path.join(home, 'fake-keys.log');
const at = () => new Date().toISOString();
const rec = (r) => fs.appendFileSync(transcript, JSON.stringify({ timestamp: at(), sessionId: id, ...r }) + '\\n');
const say = (t) => rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: t }] } });
if (!fs.existsSync(transcript)) {
  rec({ type: 'user', message: { role: 'user', content: 'Show me what you can do' } });
  say('Here is **bold**, \`src/main.ts\` and a [link](https://example.com/docs).\\n\\n- one\\n- two\\n\\n\`\`\`js\\nconst x = 1; // note\\n\`\`\`');
  rec({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'ls -la', description: 'List the files' } }] } });
  rec({ type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: 'a.txt\\nb.txt' }] } });
  say('Hostile: <script>window.kivoPwned=1</script> [x](javascript:window.kivoPwned=2) \\u202Eevil');
  fs.appendFileSync(transcript, 'not json at all\\n{"type":"assistant","message":{"content":[{"type":"text","text":7}]}}\\n');
}
process.stdout.write('fake claude up\\r\\n> ');
process.stdin.setRawMode(true);
let line = '';
let menu = false;
let keys = '';
let paste = false;
process.stdin.on('data', (buf) => {
  let s = buf.toString('utf8');
  fs.appendFileSync(keysLog, JSON.stringify(s) + '\\n');
  if (menu) {
    keys += s;
    if (!keys.includes('\\r')) return;
    const downs = keys.split('\\x1b[B').length - 1;
    const choice = ['Red', 'Green', 'Blue'][downs] || '?';
    menu = false;
    keys = '';
    process.stdout.write('\\r\\nchose ' + choice + '\\r\\n> ');
    say('You chose ' + choice + '.');
    return;
  }
  s = s.replace(/\\x1b\\[200~/g, () => { paste = true; return ''; }).replace(/\\x1b\\[201~/g, () => { paste = false; return ''; });
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '\\x1b' && s[i + 1] === '[') {
      i += 2; // an arrow key: the fake's menus do not move
      continue;
    }
    if (c === '\\x1b') {
      // Escape closes the command menu and keeps what was typed, as the real tool does.
      if (line === '/') process.stdout.write('\\r\\n(menu closed)\\r\\n> /');
      continue;
    }
    if (c === '\\x7f') {
      line = line.slice(0, -1);
      process.stdout.write('\\b \\b');
      continue;
    }
    if (c === '\\r' && !paste) {
      const msg = line;
      line = '';
      if (msg === '/colour') {
        menu = true;
        process.stdout.write('\\r\\n' + '─'.repeat(40) + '\\r\\n Pick a colour\\r\\n ❯ 1. Red\\r\\n   2. Green  the calm one\\r\\n   3. Blue\\r\\n');
        return;
      }
      if (msg.trim()) {
        rec({ type: 'user', message: { role: 'user', content: msg } });
        say('Echo: ' + msg.split('\\n')[0]);
      }
      process.stdout.write('\\r\\n> ');
      continue;
    }
    line += c;
    process.stdout.write(c === '\\n' ? '\\r\\n' : c);
    if (line === '/') process.stdout.write('\\r\\n  /colour    pick a colour\\r\\n  /compact   summarise the conversation\\r\\n');
  }
});
`;

test('a claude conversation: read it, write to it, answer its menu, in both themes', async () => {
  await withApp('conversation', async (app, home) => {
    fakeAgent(home.home, 'claude', fakeClaude(process.execPath));
    const root = join(home.home, 'demo');
    mkdirSync(join(root, 'src'), { recursive: true });
    writeFileSync(join(root, 'src', 'main.ts'), 'export const main = 1;\n');

    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('a shell session', async () => (await sessions(app)).length > 0);

    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((s) => s.agent === 'claude'));
    await waitFor('the fake agent', async () =>
      (await app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), agent.id)).includes('fake claude up'), 20000);

    // The view switch shows the conversation read from the transcript.
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the messages', async () => (await text(app, '[data-testid=conv-say]')).length >= 2, 15000);
    const says = await text(app, '[data-testid=conv-say]');
    assert.match(says[0], /Here is bold, src\/main\.ts and a link\./);
    assert.match(says[1], /Hostile: <script>window.kivoPwned=1<\/script> x \[U\+202E\]evil/);
    // The rows around the first frame's are drawn in the frame after it.
    await waitFor('the user message', async () => (await text(app, '[data-testid=conv-user]')).length > 0);
    assert.deepEqual(await text(app, '[data-testid=conv-user]'), ['Show me what you can do']);
    assert.equal(await app.browser.execute(() => window.kivoPwned ?? null), null);
    assert.equal(await app.browser.execute(() => document.querySelectorAll('[data-testid=conversation] script').length), 0);
    assert.equal(
      await app.browser.execute(() => [...document.querySelectorAll('[data-testid=conversation] a')].map((a) => a.getAttribute('href')).join(' ')),
      'https://example.com/docs'
    );
    // The path in inline code opens in the editor.
    // While the agent works a live line follows the last turn; once it waits (silent for a few
    // seconds) the line is gone and the turns hold still.
    await waitFor('the agent waiting', async () => (await sessions(app)).find((s) => s.id === agent.id)?.status === 'waiting', 15000);
    // The list settles its measured heights over a few frames: click once the button holds still.
    const spot = () => app.browser.execute(() => JSON.stringify(document.querySelector('[data-testid=conv-say] button.path')?.getBoundingClientRect()));
    let last = '';
    await waitFor('the list at rest', async () => {
      const now = await spot();
      const still = now === last;
      last = now;
      return still;
    }, 15000, 300);
    // A selection dragged with the mouse from the user's message to the agent's last words holds
    // the text of every turn between.
    const ends = await app.browser.execute(() => {
      const a = document.querySelector('[data-testid=conv-user]').getBoundingClientRect();
      const says = document.querySelectorAll('[data-testid=conv-say]');
      const b = says[says.length - 1].getBoundingClientRect();
      return { x0: a.x + 10, y0: a.y + a.height / 2, x1: b.right - 2, y1: b.bottom - 6, bar: window.outerHeight - window.innerHeight };
    });
    const screenAt = async (x, y) => {
      const w = await app.browser.getWindowRect();
      return [String(Math.round(w.x + x)), String(Math.round(w.y + ends.bar + y))];
    };
    // xdotool returns once the X server has the events, before the page has them (it lags most
    // on a loaded machine): each step waits until the page saw the button go down or up.
    await app.browser.execute(() => {
      window.__buttons = [];
      for (const type of ['mousedown', 'mouseup']) window.addEventListener(type, () => window.__buttons.push(type), { capture: true });
    });
    const seen = (type) => waitFor(`the page to see the button's ${type}`, () => app.browser.execute((t) => window.__buttons.includes(t), type));
    xdotool('mousemove', ...(await screenAt(ends.x0, ends.y0)));
    xdotool('mousedown', '1');
    await seen('mousedown');
    for (let i = 1; i <= 4; i++) {
      xdotool('mousemove', ...(await screenAt(ends.x0 + ((ends.x1 - ends.x0) * i) / 4, ends.y0 + ((ends.y1 - ends.y0) * i) / 4)));
    }
    xdotool('mouseup', '1');
    await seen('mouseup');
    const selected = await app.browser.execute(() => window.getSelection().toString());
    for (const part of ['you can do', 'Here is bold', 'Hostile:']) assert.ok(selected.includes(part), `the selection holds "${part}": ${JSON.stringify(selected)}`);
    await app.browser.$('[data-testid=conv-say] button.path').click();
    await waitFor('the file tab', async () =>
      (await app.browser.execute(() => window.__kivoTest.tabPaths())).some((p) => p && p.endsWith('src/main.ts')));
    assert.equal(await app.browser.execute(() => document.querySelector('[data-testid=conv-layer]').classList.contains('shown')), true);
    await app.screenshot('conversation-glass');

    // A path pressed while the agent writes: the list holds still under the pointer until the
    // release (a press and a release on different rows make no click), then follows the end.
    const key = root.replace(/[^A-Za-z0-9]/g, '-');
    const file = join(home.home, '.claude', 'projects', key, `${ID}.jsonl`);
    const say = (t) => appendFileSync(file, JSON.stringify({ type: 'assistant', timestamp: new Date().toISOString(), message: { role: 'assistant', content: [{ type: 'text', text: t }] } }) + '\n');
    writeFileSync(join(root, 'src', 'other.ts'), 'export const other = 2;\n');
    // Selected text dragged within the list ends the press with no release: the list still
    // follows what comes in. Each move waits until the page saw it (or the drag began).
    await app.browser.execute(() => {
      window.__drags = [];
      window.__moves = 0;
      for (const type of ['dragstart', 'dragend']) window.addEventListener(type, () => window.__drags.push(type), { capture: true });
      window.addEventListener('pointermove', () => window.__moves++, { capture: true });
      window.__buttons = [];
    });
    const line = await app.browser.execute(() => {
      const r = document.querySelector('[data-testid=conv-say] p').getBoundingClientRect();
      return { x0: r.x + 4, x1: r.right - 4, y: r.y + 8 };
    });
    const moveSeen = async (x, y) => {
      const before = await app.browser.execute(() => window.__moves);
      xdotool('mousemove', ...(await screenAt(x, y)));
      await waitFor('the page to see the move', () => app.browser.execute((n) => window.__moves > n || window.__drags.includes('dragstart'), before));
    };
    await moveSeen(line.x0, line.y);
    xdotool('mousedown', '1');
    await seen('mousedown');
    await moveSeen(line.x1, line.y);
    xdotool('mouseup', '1');
    await seen('mouseup');
    assert.ok((await app.browser.execute(() => getSelection().toString())).length > 10, 'a line of the agent\'s words selected');
    const grip = { x: (line.x0 + line.x1) / 2, y: line.y };
    await moveSeen(grip.x, grip.y);
    await app.browser.execute(() => (window.__buttons = []));
    xdotool('mousedown', '1');
    await seen('mousedown');
    for (let i = 1; i <= 8 && !(await app.browser.execute(() => window.__drags.includes('dragstart'))); i++) await moveSeen(grip.x + i * 10, grip.y + i * 4);
    await waitFor('the text dragged', () => app.browser.execute(() => window.__drags.includes('dragstart')));
    xdotool('mouseup', '1');
    await waitFor('the drag to end', () => app.browser.execute(() => window.__drags.includes('dragend')));
    say([...Array.from({ length: 20 }, (_, i) => `Paragraph ${i} before the path.`), 'See `src/other.ts` as well.'].join('\n\n'));
    await waitFor('the list following the end', () => app.browser.execute(() => {
      const l = document.querySelector('[data-testid=conv-list]');
      const shown = [...document.querySelectorAll('[data-testid=conv-say] button.path')].some((b) => b.textContent === 'src/other.ts');
      return shown && l.scrollHeight > l.clientHeight + 100 && l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    }));
    const other = () => app.browser.execute(() => {
      const b = [...document.querySelectorAll('[data-testid=conv-say] button.path')].find((e) => e.textContent === 'src/other.ts');
      return b ? JSON.stringify(b.getBoundingClientRect()) : null;
    });
    last = '';
    await waitFor('the second path at rest', async () => {
      const now = await other();
      const still = now !== null && now === last;
      last = now;
      return still;
    }, 15000, 300);
    const pressedAt = JSON.parse(last);
    await app.browser.execute(() => (window.__buttons = []));
    xdotool('mousemove', ...(await screenAt(pressedAt.x + pressedAt.width / 2, pressedAt.y + pressedAt.height / 2)));
    xdotool('mousedown', '1');
    await seen('mousedown');
    say(Array.from({ length: 12 }, (_, i) => `Line ${i} of what the agent writes meanwhile.`).join('\n\n'));
    await waitFor('the words written meanwhile', async () => (await text(app, '[data-testid=conv-say]')).some((t) => t.includes('Line 11 of')), 15000);
    assert.equal(await other(), JSON.stringify(pressedAt), 'the pressed path stays under the pointer');
    xdotool('mouseup', '1');
    await seen('mouseup');
    await waitFor('the second file tab', async () =>
      (await app.browser.execute(() => window.__kivoTest.tabPaths())).some((p) => p && p.endsWith('src/other.ts')));
    await waitFor('the list at its end again', () => app.browser.execute(() => {
      const l = document.querySelector('[data-testid=conv-list]');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    }));

    // Writing: the message is typed into the terminal, the agent's echo arrives once.
    await app.browser.$('[data-testid=conv-input]').click();
    xdotool('type', '--delay', '15', 'hello agent');
    xdotool('key', 'Return');
    await waitFor('the echo', async () => (await text(app, '[data-testid=conv-say]')).some((t) => t === 'Echo: hello agent'), 15000);
    await waitFor('no pending copy', async () => (await text(app, '[data-testid=conv-pending]')).length === 0);
    assert.equal((await text(app, '[data-testid=conv-user]')).filter((t) => t === 'hello agent').length, 1);
    const typed = readFileSync(join(home.home, 'fake-keys.log'), 'utf8');
    assert.match(typed, /"hello agent"/);

    // Shift+Enter makes a second line; the two lines arrive as one bracketed paste.
    xdotool('type', '--delay', '15', 'first');
    xdotool('key', 'shift+Return');
    xdotool('type', '--delay', '15', 'second');
    xdotool('key', 'Return');
    await waitFor('the pasted echo', async () => (await text(app, '[data-testid=conv-say]')).includes('Echo: first'), 15000);
    assert.match(readFileSync(join(home.home, 'fake-keys.log'), 'utf8'), /"\\u001b\[200~first\\nsecond\\u001b\[201~"/);

    // A slash command from the popup; its menu shows above the composer and a click answers it.
    xdotool('type', '--delay', '30', '/col');
    // The first "/" reads the agent's own command menu once and keeps what it found.
    // Reading the menu takes a screen delivery per page of it: slow on a loaded machine.
    await waitFor('the slash popup', async () => (await text(app, '[data-testid=conv-slash] .name')).includes('/colour'), 40000);
    await waitFor('the stored commands', () => app.browser.execute(() => localStorage.getItem('kivo:slashCmds:claude')));
    assert.deepEqual(JSON.parse(await app.browser.execute(() => localStorage.getItem('kivo:slashCmds:claude'))).map((e) => e.cmd),
      ['/colour', '/compact']);
    xdotool('key', 'Return');
    await waitFor('the menu', async () => (await text(app, '[data-testid=conv-choice] .name')).length === 3, 15000);
    assert.deepEqual(await text(app, '[data-testid=conv-choice] .name'), ['Red', 'Green', 'Blue']);
    await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await app.screenshot('conversation-menu-glass');
    await app.browser.$$('[data-testid=conv-choice] .popup-row')[2].click();
    await waitFor('the choice', async () => (await text(app, '[data-testid=conv-say]')).includes('You chose Blue.'), 15000);
    assert.match(readFileSync(join(home.home, 'fake-keys.log'), 'utf8'), /"\\u001b\[B\\u001b\[B"\n"\\r"/);

    // A long conversation is windowed; scrolled up, the view stays put while more arrives and
    // offers the jump to the new messages.
    const many = (from, n) => Array.from({ length: n }, (_, i) => JSON.stringify(
      i % 2 ? { type: 'assistant', timestamp: new Date().toISOString(), message: { content: [{ type: 'text', text: `answer ${from + i}` }] } }
        : { type: 'user', timestamp: new Date().toISOString(), message: { content: `question ${from + i}` } })).join('\n') + '\n';
    appendFileSync(file, many(0, 600));
    await waitFor('the long conversation', async () => (await text(app, '[data-testid=conv-say]')).includes('answer 599'), 15000);
    const drawn = await app.browser.execute(() => document.querySelectorAll('[data-testid=conv-group]').length);
    assert.ok(drawn < 100, `only the turns near the viewport are drawn (${drawn})`);
    // The wheel, as a person scrolls: X button 4 over the middle of the list.
    await wheelUp(app, '[data-testid=conv-list]', 15);
    const scrolled = () => app.browser.execute(() => {
      const l = document.querySelector('[data-testid=conv-list]');
      return l.scrollHeight - l.scrollTop - l.clientHeight;
    });
    await waitFor('the list scrolled up', async () => (await scrolled()) > 300);
    let held = await app.browser.execute(() => document.querySelector('[data-testid=conv-list]').scrollTop);
    // The wheel scrolls smoothly: the list is at rest once its position held for a while.
    let still = 0;
    await waitFor('the list at rest', async () => {
      const at = await app.browser.execute(() => document.querySelector('[data-testid=conv-list]').scrollTop);
      still = at === held ? still + 1 : 0;
      held = at;
      return still >= 4;
    }, 15000, 250);
    appendFileSync(file, many(600, 4));
    await waitFor('the jump button', () => app.browser.execute(() => !!document.querySelector('[data-testid=conv-jump]')), 15000);
    const now = await app.browser.execute(() => document.querySelector('[data-testid=conv-list]').scrollTop);
    assert.ok(Math.abs(now - held) < 2, `scrolled up, the list stays put (${held} → ${now})`);
    await app.browser.$('[data-testid=conv-jump]').click();
    await waitFor('the end again', async () => (await text(app, '[data-testid=conv-say]')).includes('answer 603'), 15000);
    await waitFor('no jump button', () => app.browser.execute(() => !document.querySelector('[data-testid=conv-jump]')), 15000);

    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('conversation-zenith');
    assert.ok(existsSync(join(home.home, 'fake-keys.log')));
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash', KIVO_FAKE_ID: ID } });
});

/** A PNG of one colour, written out by hand (the machine has no image tools). */
function solidPng(w, h, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.from([0, ...Array.from({ length: w }, () => [r, g, b]).flat()]);
  const pixels = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))]);
}

// An image the user mentioned shows as a thumbnail; a context item dragged from the sidebar and
// files dragged in from another program are mentioned in the composer and sent with the message.
test('a claude conversation: image thumbnails, and files referred to it by dragging', async () => {
  await withApp('conversation-refer', async (app, home) => {
    fakeAgent(home.home, 'claude', fakeClaude(process.execPath));
    const root = join(home.home, 'demo');
    mkdirSync(join(root, 'shots'), { recursive: true });
    mkdirSync(join(root, 'src'), { recursive: true });
    writeFileSync(join(root, 'src', 'main.ts'), 'export const main = 1;\n');
    const png = (file, rgb) => writeFileSync(file, solidPng(96, 64, rgb));
    png(join(root, 'shots', 'pic.png'), [46, 139, 87]);
    const desk = join(home.home, 'Desktop');
    mkdirSync(desk);
    png(join(desk, 'photo.png'), [192, 64, 64]);
    png(join(desk, 'shot.png'), [64, 96, 192]);
    writeFileSync(join(desk, 'notes.sh'), 'echo outside\n');
    // The transcript is there before the agent starts: its first message mentions the image.
    const key = root.replace(/[^A-Za-z0-9]/g, '-');
    mkdirSync(join(home.home, '.claude', 'projects', key), { recursive: true });
    const t = new Date().toISOString();
    writeFileSync(join(home.home, '.claude', 'projects', key, `${ID}.jsonl`), [
      { type: 'user', timestamp: t, message: { role: 'user', content: 'The button in shots/pic.png is green, why' } },
      { type: 'assistant', timestamp: t, message: { role: 'assistant', content: [{ type: 'text', text: 'It takes the accent colour.' }] } },
    ].map((r) => JSON.stringify(r)).join('\n') + '\n');

    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('a shell session', async () => (await sessions(app)).length > 0);
    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((s) => s.agent === 'claude'));
    await waitFor('the fake agent', async () =>
      (await app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), agent.id)).includes('fake claude up'), 20000);
    await app.browser.$('[data-testid=term-view]').click();

    const thumb = await waitFor('the thumbnail', () => app.browser.execute(() => {
      const img = document.querySelector('[data-testid=conv-ref] img');
      return img && img.complete && img.naturalWidth ? { src: img.getAttribute('src').slice(0, 22), w: img.naturalWidth, alt: img.alt } : null;
    }), 40000);
    assert.deepEqual(thumb, { src: 'data:image/png;base64,', w: 96, alt: 'pic.png' });
    assert.equal(await app.browser.execute(() => document.querySelector('[data-testid=conv-ref]').title), join(root, 'shots', 'pic.png'));

    // A context item dragged from the sidebar's context page onto the conversation.
    await app.browser.executeAsync((p, done) => window.__kivoTest.addContext(p).then(done), [join(desk, 'shot.png')]);
    await app.browser.$('[data-testid="work-current"]').click();
    await app.browser.$('[data-testid="menu-item-work-context"]').click();
    await waitFor('the context page', () => app.browser.execute(() => {
      const strip = document.querySelector('[data-testid="work-viewport"]');
      return !!document.querySelector('[data-testid="context-row"]') && strip.scrollLeft === strip.clientWidth;
    }));
    const origin = await pageOrigin(app);
    const row = await centreOf(app, origin, '[data-testid="context-row"]');
    const conv = await centreOf(app, origin, '[data-testid="conv-list"]');
    const tabsBefore = await app.browser.execute(() => window.__kivoTest.tabPaths().length);
    xdotool('mousemove', row.x, row.y);
    xdotool('mousedown', 1);
    for (let i = 1; i <= 10; i++) xdotool('mousemove', Math.round(row.x + ((conv.x - row.x) * i) / 10), Math.round(row.y + ((conv.y - row.y) * i) / 10));
    await waitFor('the drop highlight', () => present(app, '.conv-wrap.drop-active'));
    assert.equal(await app.browser.execute(() => document.querySelector('[data-testid=refer-drag-label]')?.textContent), 'shot.png');
    await app.screenshot('conversation-refer-drag-glass');
    xdotool('mouseup', 1);
    const input = () => app.browser.execute(() => document.querySelector('[data-testid=conv-input]').value);
    await waitFor('the mention', async () => (await input()) === '@shot.png ');
    assert.equal(await app.browser.execute(() => window.getSelection().toString()), '', 'the drag selected no text');
    assert.equal(await present(app, '.conv-wrap.drop-active'), false);
    assert.equal(await present(app, '[data-testid=refer-drag-label]'), false);
    assert.equal(await app.browser.execute(() => window.__kivoTest.tabPaths().length), tabsBefore, 'the drag opened nothing');

    // Files from another program dropped on the conversation: the image joins the context and is
    // mentioned by its copy there, the project file as it is, the outside script not at all.
    const source = buildSource(home.home);
    const win = await app.browser.getWindowRect();
    const sourceAt = { x: win.x + win.width + 10, y: win.y + 120 };
    const proc = await startSource(source, sourceAt.x, sourceAt.y, [join(desk, 'photo.png'), join(root, 'src', 'main.ts'), join(desk, 'notes.sh')]);
    try {
      await drag({ x: sourceAt.x + 40, y: sourceAt.y + 30 }, conv);
      await waitFor('the dropped mentions', async () => (await input()) === '@shot.png @photo.png @main.ts ');
    } finally {
      proc.kill();
    }
    assert.ok(existsSync(join(root, '.kivo-context', 'photo.png')));
    xdotool('type', '--delay', '15', 'compare these');
    xdotool('key', 'Return');
    await waitFor('the message typed into the terminal', () => readFileSync(join(home.home, 'fake-keys.log'), 'utf8').includes(
      JSON.stringify('\x1b[200~@shot.png @photo.png @main.ts compare these\n.kivo-context/shot.png\n.kivo-context/photo.png\nsrc/main.ts\x1b[201~')));
    await waitFor('the echo', async () => (await text(app, '[data-testid=conv-say]')).includes('Echo: @shot.png @photo.png @main.ts compare these'), 15000);
    assert.equal(await present(app, '[data-testid=conv-jump]'), false, 'the view follows the end');
    await app.screenshot('conversation-refer-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('conversation-refer-zenith');
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash', KIVO_FAKE_ID: ID } });
});

test('the file menu over the composer fits a short terminal card: the field stays whole and the menu scrolls to its selection', async () => {
  await withApp('conversation-short-card', async (app, home) => {
    fakeAgent(home.home, 'claude', fakeClaude(process.execPath));
    const root = join(home.home, 'demo');
    mkdirSync(join(root, 'src'), { recursive: true });
    for (let i = 0; i < 14; i++) writeFileSync(join(root, 'src', `module-${String(i).padStart(2, '0')}.ts`), `export const m${i} = ${i};\n`);
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('a shell session', async () => (await sessions(app)).length > 0);
    // A tab open: the editor stands over the terminal card, which keeps its own 280 px.
    await app.browser.executeAsync((p, done) => window.__kivoTest.openFile(p).then(() => done(true)), join(root, 'src', 'module-00.ts'));
    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((s) => s.agent === 'claude'));
    await waitFor('the fake agent', async () =>
      (await app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), agent.id)).includes('fake claude up'), 20000);
    await waitFor('the editor over the terminal', async () => !(await app.browser.execute(() => window.__kivoTest.layout().editorCollapsed)));
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the composer', () => present(app, '[data-testid=conv-input]'));
    await app.browser.execute(() => document.querySelector('[data-testid=conv-input]').focus());
    xdotool('type', '@module');
    await waitFor('the file menu', () => present(app, '[data-testid=conv-files]'), 15000);
    const fit = () => app.browser.execute(() => {
      const card = document.querySelector('[data-testid=terminal-card]').getBoundingClientRect();
      const field = document.querySelector('[data-testid=conv-input]').closest('.field').getBoundingClientRect();
      const menu = document.querySelector('[data-testid=conv-files]');
      const box = menu.getBoundingClientRect();
      const sel = menu.querySelector('.popup-row.sel').getBoundingClientRect();
      return {
        card: Math.round(card.height),
        fieldInside: field.top >= card.top && field.bottom <= card.bottom,
        menuInside: box.top >= card.top,
        scrolls: menu.scrollHeight > menu.clientHeight,
        selShown: sel.top >= box.top - 0.5 && sel.bottom <= box.bottom + 0.5,
      };
    });
    // The menu lists at most eight: more than the card has room for over the field.
    await waitFor('eight rows listed', () => app.browser.execute(() => document.querySelectorAll('[data-testid=conv-files] .popup-row').length === 8));
    assert.deepEqual(await fit(), { card: 280, fieldInside: true, menuInside: true, scrolls: true, selShown: true });
    // Up from the first row wraps to the last, far below the menu's first view: it is scrolled to.
    xdotool('key', 'Up');
    await waitFor('the last row selected', () => app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid=conv-files] .popup-row')].at(-1).classList.contains('sel')));
    assert.deepEqual(await fit(), { card: 280, fieldInside: true, menuInside: true, scrolls: true, selShown: true });
    await app.screenshot('conversation-short-card-glass');
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash', KIVO_FAKE_ID: ID } });
});

// An agent that asks the user a question waits for the user: silent for longer than the stall
// threshold and offline, its bar still says so and keeps the terminal screen one click away.
test('a claude waiting on its question keeps the waiting bar and its screen while the network is gone', async (t) => {
  await withApp('conversation-ask-offline', async (app, home) => {
    fakeAgent(home.home, 'claude', fakeClaude(process.execPath));
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    const key = root.replace(/[^A-Za-z0-9]/g, '-');
    mkdirSync(join(home.home, '.claude', 'projects', key), { recursive: true });
    const at = new Date().toISOString();
    writeFileSync(join(home.home, '.claude', 'projects', key, `${ID}.jsonl`), [
      { type: 'user', timestamp: at, message: { role: 'user', content: 'Make the button stand out' } },
      { type: 'assistant', timestamp: at, message: { role: 'assistant', content: [{ type: 'tool_use', id: 'ask1', name: 'AskUserQuestion', input: { questions: [{ question: 'Which colour should it take?', header: 'Colour', multiSelect: false, options: [{ label: 'Accent' }, { label: 'Green' }] }] } }] } },
    ].map((r) => JSON.stringify(r)).join('\n') + '\n');

    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    await waitFor('a shell session', async () => (await sessions(app)).length > 0);
    if ((await app.invoke('network_agent_reachable', { agent: 'claude' })) !== false) {
      t.skip('the agent service answers from this machine');
      return;
    }
    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((s) => s.agent === 'claude'));
    await waitFor('the fake agent', async () =>
      (await app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), agent.id)).includes('fake claude up'), 20000);
    await app.browser.$('[data-testid=term-view]').click();
    await waitFor('the question', async () => (await text(app, '[data-testid=conversation]')).some((x) => x.includes('Which colour should it take?')), 15000);
    await waitFor('the waiting bar', () => present(app, '[data-testid=conv-waiting]'), 15000);
    // Silent past the stall threshold (20 s, then a probe pass every 5 s) with the service
    // unreachable: the agent waits on the user's answer, not on the network, so neither the
    // header nor the bar says the network stalls.
    const quietFrom = Date.now();
    while (Date.now() - quietFrom < 30_000) {
      assert.equal(await present(app, '[data-testid=net-stall]'), false, `the header says No internet after ${Date.now() - quietFrom} ms`);
      assert.equal(await present(app, '[data-testid=conv-stalled]'), false);
      assert.equal(await present(app, '[data-testid=conv-waiting]'), true, 'the bar still says the agent waits for the user');
      await new Promise((r) => setTimeout(r, 500));
    }
    await app.browser.$('[data-testid=conv-waiting] button').click();
    await waitFor('the screen panel', async () => (await text(app, '[data-testid=conv-waiting] pre')).some((x) => x.includes('fake claude up')));
    await app.screenshot('conversation-ask-offline-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('conversation-ask-offline-zenith');
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash', KIVO_FAKE_ID: ID } });
});

test('a long conversation scrolled up before its earlier turns came in keeps its place', async () => {
  await withApp('conversation-long', async (app) => {
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    // 2,400 lines: a long first read shows its end first, the lines before it a few frames later.
    const t0 = Date.parse('2026-03-02T09:00:00Z');
    const lines = [];
    for (let i = 0; lines.length < 2400; i++) {
      const at = new Date(t0 + i * 60_000).toISOString();
      lines.push(JSON.stringify({ type: 'user', timestamp: at, message: { role: 'user', content: `Question ${i}: what does module ${i} do?` } }));
      lines.push(JSON.stringify({ type: 'assistant', timestamp: at, message: { role: 'assistant', content: [{ type: 'text', text: `Module ${i} reads the file.\n\nIt then writes it back, line by line.` }] } }));
    }
    const end = 'The end of the long conversation.';
    lines.push(JSON.stringify({ type: 'assistant', timestamp: new Date(t0).toISOString(), message: { role: 'assistant', content: [{ type: 'text', text: end }] } }));
    const place = await app.browser.executeAsync((l, e, done) =>
      window.__kivoTest.bench.conversation.keptPlace(l, e).then(done, (x) => done({ error: String(x) })), lines, end);
    assert.equal(place.error, undefined);
    assert.equal(place.early, true, 'scrolled while the list held only the end');
    // Without keeping its place the list moved by the height of all the earlier turns (tens of
    // thousands of px), and by 32 px when the first turn of the end lost its day line. The turns
    // fade in rising 2 px, and the rows drawn after the scroll settle their heights meanwhile,
    // which on a loaded machine moves the turn by a few px more.
    assert.ok(Math.abs(place.after - place.before) <= 12, `the turn in view stayed put: ${JSON.stringify(place)}`);
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash' } });
});

// The preference "Conversation" is the view of restored agent sessions. A plain shell has no
// conversation: it shows its terminal, which takes what is typed; an agent started from the
// launcher begins in its terminal too.
test('with the conversation preferred, a shell shows its prompt and takes keys, and a new agent begins in its terminal', async () => {
  await withApp('conversation-preferred', async (app, home) => {
    fakeAgent(home.home, 'claude', fakeClaude(process.execPath));
    const root = join(home.home, 'demo');
    mkdirSync(root, { recursive: true });
    await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
    await app.browser.execute(() => localStorage.setItem('kivo:sessionView', 'conversation'));
    await app.browser.refresh();
    await waitFor('the page again', () => app.browser.execute(() => !!window.__kivoTest));
    await collectConsoleErrors(app);
    assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
    const shell = await waitFor('a shell session', async () => (await sessions(app))[0]);
    const shownWrap = (id) => app.browser.execute((i) => document.querySelector(`[data-testid=term-wrap][data-session="${i}"]`)?.classList.contains('shown') ?? false, id);
    const screen = (id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);
    await waitFor('the shell prompt on screen', async () => (await shownWrap(shell.id)) && /\$ ?$/m.test(await screen(shell.id)), 20000);
    assert.equal(await present(app, '[data-testid=term-view]'), false, 'no view switch for a shell');
    assert.equal(await present(app, '[data-testid=conv-layer]'), false, 'no conversation over it');
    // Real keys, typed where the pointer clicks: the terminal on screen takes them.
    const box = await app.browser.execute((i) => {
      const r = document.querySelector(`[data-testid=term-wrap][data-session="${i}"]`).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, shell.id);
    await app.browser.action('pointer').move({ x: Math.round(box.x), y: Math.round(box.y) }).down().up().perform();
    xdotool('type', '--delay', '20', 'echo typed-$((6*7))');
    xdotool('key', 'Return');
    await waitFor('the command ran', async () => (await screen(shell.id)).includes('typed-42'), 15000);
    await app.screenshot('conversation-preferred-shell-glass');

    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((s) => s.agent === 'claude'));
    await waitFor('the fake agent in its terminal', async () => (await shownWrap(agent.id)) && (await screen(agent.id)).includes('fake claude up'), 20000);
    assert.equal(await app.browser.$('[data-testid=term-view]').getAttribute('aria-pressed'), 'false', 'the switch offers the conversation');
    await assertNoErrors(app);
  }, { env: { SHELL: '/bin/bash', KIVO_FAKE_ID: ID } });
});
