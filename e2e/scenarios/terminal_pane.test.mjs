// Terminals in the page, driven with real key events and clicks: typing and output on the screen
// rows, a flood in one terminal while another one echoes, resizing, the shell's end and a new
// shell, closing a busy session, the agent launcher with a fake agent, and the card's colours in
// both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, openSync, writeSync, closeSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, wheelUp, withApp, xdotool } from '../lib/app.mjs';
import { assertNoErrors, collectConsoleErrors, present } from '../lib/page.mjs';
import { fakeAgent } from '../lib/agent_homes.mjs';

const sessions = (app) => app.browser.execute(() => window.__kivoTest.sessions());
const screen = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);
const paneSize = (app, id) => app.browser.execute((i) => window.__kivoTest.paneSize(i), id);
// What the window draws of the shown terminal, not the buffer's newest rows. The emulator draws
// into a canvas: each terminal's draws are followed from `watchDrawing` on, every drawn row kept
// as the text of the row it drew then (the rows of its view at that moment).
const watchDrawing = (app) => app.browser.execute(() => {
  for (const host of document.querySelectorAll('.terminal-host')) {
    if (host.__drawn) continue;
    const t = host.__kivoTerm;
    const drawn = (host.__drawn = []);
    t.onRender(({ start, end }) => {
      const b = t.buffer.active;
      for (let y = start; y <= end; y++) drawn[y] = b.getLine(b.viewportY + y)?.translateToString(true) ?? '';
    });
  }
});
const drawnRows = (app) => app.browser.execute(() => {
  const host = document.querySelector('.term-wrap.shown .terminal-host');
  return (host.__drawn ?? []).slice(0, host.__kivoTerm.rows).map((r) => r ?? '').join('\n');
});

async function openProject(app, home, name = 'demo') {
  const root = join(home.home, name);
  mkdirSync(root, { recursive: true });
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
  assert.equal(await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root), true);
  return root;
}

/** The one session of the active project, once its shell shows a prompt. */
async function firstSession(app) {
  const [s] = await waitFor('a session', async () => {
    const list = await sessions(app);
    return list.length > 0 && list;
  });
  await waitFor('a prompt', async () => /\$\s*$/.test(await screen(app, s.id)));
  return s;
}

/** Clicks into the shown terminal and types, as a person would: real X key events. */
async function typeInto(app, text) {
  await app.browser.$('.term-wrap.shown .xterm-screen').click();
  xdotool('type', '--delay', '15', text);
}
const enter = () => xdotool('key', 'Return');

function bigFile(path, mib) {
  const fd = openSync(path, 'w');
  let block = '';
  for (let i = 0; block.length < 1 << 20; i++) block += `-rw-r--r-- 1 user user ${1000 + i} Dec 15 18:00 file-${i}.txt\n`;
  const buf = Buffer.from(block);
  for (let n = 0; n < mib << 20; n += buf.length) writeSync(fd, buf);
  closeSync(fd);
}

const env = { SHELL: '/bin/bash' };

test('a terminal: type, see the output, resize, exit and start a new shell', async () => {
  await withApp('term-basics', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const s = await firstSession(app);
    assert.equal(s.name, 'shell 1');

    await typeInto(app, 'echo hi');
    enter();
    await waitFor('hi on the screen', async () => /^hi$/m.test(await screen(app, s.id)));
    // Output is decoded as UTF-8 on its way: a character of two and one of three bytes, and a
    // byte that begins nothing, shown as U+FFFD.
    await typeInto(app, "printf 'caf\\303\\251 \\342\\202\\254 \\377!\\n'");
    enter();
    await waitFor('the decoded text', async () => /^caf\u00e9 \u20ac \ufffd!$/m.test(await screen(app, s.id)));

    // Ctrl+Backspace erases the line (Ctrl-U) before it runs.
    xdotool('type', '--delay', '15', 'echo gone');
    xdotool('key', 'ctrl+BackSpace');
    xdotool('type', '--delay', '15', 'echo kept');
    enter();
    await waitFor('only the kept line ran', async () => /^kept$/m.test(await screen(app, s.id)));
    assert.doesNotMatch(await screen(app, s.id), /^gone$/m);

    // The card made taller with its separator: the shell sees the new size.
    if (await present(app, '[data-testid=editor-mini]')) await app.browser.$('[data-testid=editor-mini]').click();
    await waitFor('the separator', () => present(app, '[data-testid=terminal-gap]:not(.static)'));
    // The pane refits once the card has its expanded height.
    const cardHeight = () => app.browser.execute(() => document.querySelector('[data-testid=terminal-card]').getBoundingClientRect().height);
    await waitFor('the card at its height', async () => (await cardHeight()) === 280);
    let before = null;
    await waitFor('a settled pane size', async () => {
      const size = await paneSize(app, s.id);
      const same = before && size.rows === before.rows && size.cols === before.cols;
      before = size;
      return same;
    }, 15000, 400);
    const gap = await app.browser.$('[data-testid=terminal-gap]');
    const at = await gap.getLocation();
    const box = await gap.getSize();
    await app.browser
      .action('pointer')
      .move({ x: Math.round(at.x + box.width / 2), y: Math.round(at.y + 8) })
      .down()
      .move({ x: Math.round(at.x + box.width / 2), y: Math.round(at.y - 100), duration: 50 })
      .move({ x: Math.round(at.x + box.width / 2), y: Math.round(at.y - 200), duration: 50 })
      .up()
      .perform();
    const after = await waitFor('more rows', async () => {
      const size = await paneSize(app, s.id);
      return size.rows > before.rows && size;
    });
    // Typing goes on without a click (a click on the card would also collapse the editor).
    await app.browser.execute(() => document.querySelector('.term-wrap.shown textarea').focus());
    xdotool('type', '--delay', '15', 'stty size');
    enter();
    await waitFor('stty size to follow', async () => new RegExp(`^${after.rows} ${after.cols}$`, 'm').test(await screen(app, s.id)));

    await typeInto(app, 'exit');
    enter();
    await waitFor('the exit notice', async () => (await screen(app, s.id)).includes('[shell exited — press Enter to start a new one]'));
    enter();
    await waitFor('a new prompt', async () => /exited[^\n]*\n(.*\n)*\$\s*$/.test(await screen(app, s.id)));
    await typeInto(app, 'echo again');
    enter();
    await waitFor('the new shell answers', async () => /^again$/m.test(await screen(app, s.id)));
    await assertNoErrors(app);
  }, { env });
});

test('a flood of output in one terminal while another echoes what is typed', async () => {
  await withApp('term-flood', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    bigFile(join(home.home, 'big.txt'), 20);
    await collectConsoleErrors(app);
    await openProject(app, home);
    const a = await firstSession(app);
    await watchDrawing(app);
    await typeInto(app, "cat ~/big.txt; echo FLOOD-''DONE");
    enter();
    // A click can overtake key events still queued in a loaded window; the rest of the line
    // would go to the new terminal. The flood under way says every key arrived.
    await waitFor('the flood under way', async () => /file-\d+\.txt/.test(await screen(app, a.id)), 30_000);

    // A second terminal from the project card's add chip, typed into while the flood runs.
    await app.browser.$('.chip-add').click();
    const b = await waitFor('the second session', async () => (await sessions(app)).find((x) => x.id !== a.id));
    await waitFor('its prompt', async () => /\$\s*$/.test(await screen(app, b.id)));
    // The flooding terminal, hidden now, parses without drawing.
    const draws = (on) => app.browser.execute((id, on) => {
      const t = document.querySelector(`[data-testid=term-wrap][data-session="${id}"] .terminal-host`).__kivoTerm;
      if (on) window.__hiddenDraws = { n: 0, sub: t.onRender(() => window.__hiddenDraws.n++) };
      else window.__hiddenDraws.sub.dispose();
      return window.__hiddenDraws.n;
    }, a.id, on);
    await draws(true);
    const floodBefore = await screen(app, a.id);
    const started = Date.now();
    await typeInto(app, 'echo typed');
    enter();
    await waitFor('the echo in the second terminal', async () => /^typed$/m.test(await screen(app, b.id)), 5000);
    const echoMs = Date.now() - started;
    if ((await screen(app, a.id)) !== floodBefore) assert.equal(await draws(false), 0, 'the hidden terminal drew its flood');

    await app.browser.$(`[data-testid=session-chip][data-session="${a.id}"]`).click();
    // How long 20 MB takes is the terminal benchmark's business; a loaded machine may need minutes.
    await waitFor('the end of the flood', async () => /^FLOOD-DONE$/m.test(await screen(app, a.id)), 180_000);
    assert.match(await screen(app, a.id), /file-\d+\.txt\n(.*\n)?FLOOD-DONE/);
    // Shown again, it draws what it parsed meanwhile.
    await waitFor('the end of the flood drawn', async () => /^FLOOD-DONE$/m.test(await drawnRows(app)));
    assert.ok(echoMs < 5000, `echo took ${echoMs} ms`);
    await assertNoErrors(app);
  }, { env });
});

test('a new font size fits a hidden terminal when it is shown, and its shell sees no output-making resize meanwhile', async () => {
  await withApp('term-font-hidden', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const a = await firstSession(app);
    await app.browser.$('.chip-add').click();
    const b = await waitFor('the second session', async () => (await sessions(app)).find((x) => x.id !== a.id));
    await waitFor('its prompt', async () => /\$\s*$/.test(await screen(app, b.id)));
    const unseen = (id) => app.browser.execute((i) => document.querySelector(`[data-testid=session-chip][data-session="${i}"]`).classList.contains('unseen'), id);
    await waitFor('the hidden chip settled', async () => !(await unseen(a.id)));
    const hiddenBefore = await paneSize(app, a.id);

    // Three steps up on the settings slider (Ctrl+, as real key presses, as the menu takes it).
    const r = await app.browser.getWindowRect();
    xdotool('mousemove', r.x + 400, r.y + 400, 'key', 'ctrl+comma');
    await waitFor('the slider focused', () => app.browser.execute(() => document.activeElement?.dataset.testid === 'settings-slider'));
    for (let i = 0; i < 3; i++) await app.browser.keys(['ArrowRight']);
    await waitFor('the shown terminal refitted', async () => (await paneSize(app, b.id)).cols < hiddenBefore.cols);
    await app.browser.keys(['Escape']);
    await waitFor('the dialog closed', async () => !(await present(app, 'settings-dialog')));
    // Long enough for a resized shell's redrawn prompt to have come back.
    await new Promise((res) => setTimeout(res, 1500));
    assert.deepEqual(await paneSize(app, a.id), hiddenBefore);
    assert.equal(await unseen(a.id), false, 'the hidden chip lit with nothing new printed');

    // Shown, it takes the card's size at the new font (the card may still be settling its
    // height: the size is read once it holds still), and its shell follows.
    await app.browser.$(`[data-testid=session-chip][data-session="${a.id}"]`).click();
    let last = '';
    const shown = await waitFor('the shown terminal fitted', async () => {
      const size = await paneSize(app, a.id);
      const still = JSON.stringify(size) === last;
      last = JSON.stringify(size);
      return still && size.cols < hiddenBefore.cols && size;
    }, 15000, 400);
    // The chip hands the keyboard to its terminal: no click into it, which can change the card's
    // height again after the size above was read.
    await waitFor('the terminal focused', () => app.browser.execute((i) =>
      !!document.activeElement?.closest(`[data-testid=term-wrap][data-session="${i}"]`), a.id));
    xdotool('type', '--delay', '15', 'stty size');
    enter();
    await waitFor('stty size to follow', async () => new RegExp(`^${shown.rows} ${shown.cols}$`, 'm').test(await screen(app, a.id)));
    await assertNoErrors(app);
  }, { env });
});

test('new output stays in view after a clear of the scroll-back, and the wheel keeps its place', async () => {
  await withApp('term-follow', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const s = await firstSession(app);
    await watchDrawing(app);
    const drawn = () => drawnRows(app);
    await typeInto(app, "seq 1 100000; echo FIRST-''DONE");
    enter();
    await waitFor('the first output drawn', async () => /^FIRST-DONE$/m.test(await drawn()), 60_000);
    // `clear` empties the scroll-back as well; the long output after it is shown at its end.
    await typeInto(app, "clear; seq 1 100000; echo SECOND-''DONE");
    enter();
    await waitFor('the output after the clear drawn', async () => /^SECOND-DONE$/m.test(await drawn()), 60_000);

    // The wheel turned up while output goes on: the view stays where the person left it.
    await typeInto(app, "for i in $(seq 1 60); do seq 1 300; sleep 0.05; done; echo THIRD-''DONE");
    enter();
    await waitFor('the output under way', async () => /^300$/m.test(await drawn()), 30_000);
    await wheelUp(app, '.term-wrap.shown .xterm-screen', 10);
    await waitFor('the end of the output', async () => /^THIRD-DONE$/m.test(await screen(app, s.id)), 60_000);
    const view = () => app.browser.execute(() => {
      const b = document.querySelector('.term-wrap.shown .terminal-host').__kivoTerm.buffer.active;
      return { top: b.viewportY, base: b.baseY };
    });
    const at = await view();
    assert.ok(at.top < at.base - 20, `the view left up by the wheel: ${JSON.stringify(at)}`);
    assert.doesNotMatch(await drawn(), /THIRD-DONE/);
    await assertNoErrors(app);
  }, { env });
});

test('closing a busy session asks first', async () => {
  await withApp('term-close-busy', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const s = await firstSession(app);
    await typeInto(app, 'sleep 60');
    enter();
    await waitFor('the session busy', async () => (await sessions(app))[0]?.status !== 'idle', 10000);
    const chip = `[data-testid=session-chip][data-session="${s.id}"]`;

    await app.browser.$(chip).moveTo();
    await app.browser.$(`${chip} [data-testid=session-close]`).click();
    await waitFor('the question', () => present(app, '[data-testid=alert-action-cancel]'));
    assert.match(await app.browser.execute(() => document.querySelector("[data-testid=alert-dialog]")?.textContent ?? ''), /“shell 1” is still running something/);
    // The dialog zooms in; it takes clicks once it stands.
    await app.browser.$('[data-testid=alert-action-cancel]').waitForClickable({ timeout: 15000 });
    await app.browser.$('[data-testid=alert-action-cancel]').click();
    await waitFor('the question gone', async () => !(await present(app, '[data-testid=alert-action-cancel]')));
    assert.equal((await sessions(app)).length, 1);

    await app.browser.$(chip).moveTo();
    await app.browser.$(`${chip} [data-testid=session-close]`).click();
    await waitFor('the question again', () => present(app, '[data-testid=alert-action-yes]'));
    // The dialog zooms in; it takes clicks once it stands.
    await app.browser.$('[data-testid=alert-action-yes]').waitForClickable({ timeout: 15000 });
    await app.browser.$('[data-testid=alert-action-yes]').click();
    await waitFor('the session closed', async () => (await sessions(app)).length === 0);
    assert.equal(await present(app, chip), false);
    await assertNoErrors(app);
  }, { env });
});

test('the keyboard follows the terminal: Ctrl+J hides and shows it, a closed session hands it to the next', async () => {
  await withApp('term-keyboard', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const a = await firstSession(app);
    await app.browser.execute(() => window.__kivoTest.newTerminal());
    const b = await waitFor('a second session', async () => (await sessions(app)).find((s) => s.id !== a.id));
    await waitFor('its prompt', async () => /\$\s*$/.test(await screen(app, b.id)));
    const inShownTerminal = () => app.browser.execute(() => document.activeElement?.closest('.term-wrap.shown') != null);
    const typedReaches = async (id, word) => {
      xdotool('type', '--delay', '15', `echo ${word}`);
      enter();
      await waitFor(`${word} echoed in session ${id}`, async () => new RegExp(`^${word}$`, 'm').test(await screen(app, id)), 10000);
    };

    // Inside a terminal the shortcut takes Shift too; hidden, the keyboard leaves the terminal.
    await app.browser.$('.term-wrap.shown .xterm-screen').click();
    xdotool('key', 'ctrl+shift+j');
    await waitFor('the terminal hidden', async () => !(await present(app, '.term-wrap.shown .xterm-screen')) ||
      !(await app.browser.$('.term-wrap.shown .xterm-screen').isDisplayed()));
    assert.equal(await inShownTerminal(), false);
    // Shown again from the page, the shown session has the keyboard: typing reaches it at once.
    xdotool('key', 'ctrl+j');
    await waitFor('the terminal focused', inShownTerminal, 5000);
    await typedReaches(b.id, 'shown-again');

    // Closing the shown session with its chip's button: the one shown in its place takes the keys.
    const chip = `[data-testid=session-chip][data-session="${b.id}"]`;
    await app.browser.$(chip).moveTo();
    await app.browser.$(`${chip} [data-testid=session-close]`).click();
    await waitFor('the session closed', async () => (await sessions(app)).length === 1);
    await waitFor('the other terminal focused', inShownTerminal, 5000);
    await typedReaches(a.id, 'after-close');
    await assertNoErrors(app);
  }, { env });
});

test('the launcher starts an agent from the top bar and from its shortcut', async () => {
  await withApp('term-launcher', async (app, home) => {
    // A fake claude where the launcher looks first; it shows its arguments and stays.
    fakeAgent(home.home, 'claude', '#!/bin/sh\necho "FAKE CLAUDE running args=[$*]"\nexec cat\n');
    await collectConsoleErrors(app);
    await openProject(app, home);
    await firstSession(app);

    await app.browser.$('.agent-btn=Claude').click().catch(async () => {
      await app.browser.execute(() => [...document.querySelectorAll('.agent-btn')].find((b) => b.textContent.includes('Claude')).click());
    });
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((x) => x.agent === 'claude'));
    assert.equal(agent.name, 'claude');
    await waitFor('the chip names the agent', () =>
      app.browser.execute((id) => document.querySelector(`[data-testid=session-chip][data-session="${id}"] .chip-name`)?.textContent === 'claude', agent.id)
    );
    const shown = await waitFor('the agent running', async () => {
      const text = await screen(app, agent.id);
      return text.includes('FAKE CLAUDE running args=[]') && text;
    }, 20000);
    assert.match(shown, /Kivo: starting Claude Code…/);
    assert.match(shown, /found .*\/\.local\/bin\/claude — starting…/);

    // Ctrl+Enter inside the terminal is the page's shortcut, not the shell's.
    await app.browser.$('.term-wrap.shown .xterm-screen').click();
    xdotool('key', 'ctrl+Return');
    const second = await waitFor('claude 2', async () => (await sessions(app)).find((x) => x.name === 'claude 2'));
    await waitFor('the second agent running', async () => (await screen(app, second.id)).includes('FAKE CLAUDE running'), 20000);
    await assertNoErrors(app);
  }, { env });
});

test('a session chip from the keyboard: F2 renames and hands the keyboard back to the chip; Ctrl+Enter on it starts claude', async () => {
  await withApp('term-chip-keys', async (app, home) => {
    fakeAgent(home.home, 'claude', '#!/bin/sh\necho "FAKE CLAUDE running"\nexec cat\n');
    await collectConsoleErrors(app);
    await openProject(app, home);
    const s = await firstSession(app);
    const chip = `[data-testid=session-chip][data-session="${s.id}"]`;
    const focused = () => app.browser.execute(() => {
      const e = document.activeElement;
      return e?.dataset.testid === 'session-chip' ? `chip ${e.dataset.session}` : e?.dataset.testid ?? e?.tagName;
    });
    // The keyboard on the chip, as Tab leaves it there (a click hands it on to the terminal).
    await app.browser.execute((c) => document.querySelector(c).focus(), chip);
    assert.equal(await focused(), `chip ${s.id}`);

    for (const [typed, end, name] of [['build', 'Return', 'build'], ['junk', 'Escape', 'build']]) {
      xdotool('key', 'F2');
      await waitFor('the rename field', async () => (await focused()) === 'session-rename');
      xdotool('type', '--delay', '15', typed);
      xdotool('key', end);
      await waitFor(`the field gone after ${end}`, async () => !(await present(app, '[data-testid=session-rename]')));
      assert.equal((await sessions(app))[0].name, name);
      // The next key must not land on the bare page.
      await waitFor(`the chip focused again after ${end}`, async () => (await focused()) === `chip ${s.id}`, 3000);
    }

    // The chip takes plain Enter and Space; with Ctrl the key is the page's shortcut.
    xdotool('key', 'ctrl+Return');
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((x) => x.agent === 'claude'), 10000);
    await waitFor('the agent running', async () => (await screen(app, agent.id)).includes('FAKE CLAUDE running'), 20000);
    await assertNoErrors(app);
  }, { env });
});

test('an agent silent while busy and cut off from its service shows the stall badge, and its tooltip under the pointer', async (t) => {
  await withApp('term-stall', async (app, home) => {
    fakeAgent(home.home, 'claude', '#!/bin/sh\necho "FAKE CLAUDE running"\nexec cat\n');
    await collectConsoleErrors(app);
    await openProject(app, home);
    await firstSession(app);
    if ((await app.invoke('network_agent_reachable', { agent: 'claude' })) !== false) {
      t.skip('the agent service answers from this machine');
      return;
    }
    await app.browser.$('.agent-btn=Claude').click();
    const agent = await waitFor('the claude session', async () => (await sessions(app)).find((x) => x.agent === 'claude'));
    await waitFor('the agent running', async () => (await screen(app, agent.id)).includes('FAKE CLAUDE running'), 20000);
    // 20 s of silence while busy, then a probe pass (every 5 s) that finds the service gone.
    await waitFor('the stall badge', () => present(app, '[data-testid=net-stall]'), 45000, 250);
    const badge = await app.browser.execute(() => {
      const b = document.querySelector('[data-testid=net-stall]');
      const r = b.getBoundingClientRect();
      return { text: b.textContent, title: b.title, hit: document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b };
    });
    assert.deepEqual(badge, {
      text: 'no internet',
      title: 'No internet — the agent is waiting for the network, the terminal is not frozen.',
      hit: true,
    });
    const tip = await app.browser.execute((id) => document.querySelector(`[data-testid=session-chip][data-session="${id}"]`).title, agent.id);
    assert.match(tip, /^No internet — the agent is waiting for the network, the terminal is not frozen\. — /);
    await app.browser.$('[data-testid=net-stall]').moveTo();
    await app.screenshot('term-stall-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('term-stall-zenith');
    await assertNoErrors(app);
  }, { env });
});

test('coloured output in the card, in both themes', async () => {
  await withApp('term-colours', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='\\[\\e[35m\\]demo\\[\\e[0m\\] $ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const [s] = await waitFor('a session', async () => {
      const list = await sessions(app);
      return list.length > 0 && list;
    });
    await waitFor('a prompt', async () => /demo \$\s*$/.test(await screen(app, s.id)));
    await typeInto(app, "printf '\\e[31mred \\e[32mgreen \\e[33myellow \\e[34mblue \\e[35mmagenta \\e[36mcyan \\e[1;37mbright\\e[0m\\n'");
    enter();
    await typeInto(app, 'ls -la --color=always /usr');
    enter();
    await waitFor('the listing', async () => /^demo \$\s*$/m.test((await screen(app, s.id)).split('\n').at(-1)) && /bin/.test(await screen(app, s.id)));
    await app.screenshot('terminal-card-glass');
    await app.browser.execute(() => window.__KIVO__._e('kivo://set-theme', 'zenith'));
    await waitFor('zenith', () => app.browser.execute(() => document.documentElement.dataset.theme === 'zenith'));
    await app.screenshot('terminal-card-zenith');
    await assertNoErrors(app);
  }, { env });
});

test('history comes out as plain text and goes back in; a paste is inserted once, without escapes', async () => {
  await withApp('term-history-paste', async (app, home) => {
    writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
    await collectConsoleErrors(app);
    await openProject(app, home);
    const a = await firstSession(app);
    await typeInto(app, "echo one; printf 'two\\n'");
    enter();
    // The output and the prompt after it: the shell writes the prompt a moment after the output.
    await waitFor('the output and the next prompt', async () => /^two\n\$\s*$/m.test(await screen(app, a.id)));
    const history = await app.browser.execute((id) => window.__kivoTest.history(id), a.id);
    assert.match(history, /^\$ echo one; printf 'two\\n'\none\ntwo\n\$$/m);

    // A stored text with a cursor report and a switch to the other screen comes back as its text.
    await app.browser.execute(() => window.__kivoTest.newTerminal());
    const b = await waitFor('a second session', async () => (await sessions(app)).find((x) => x.id !== a.id));
    await waitFor('its prompt', async () => /\$\s*$/.test(await screen(app, b.id)));
    await app.browser.executeAsync((id, done) => {
      window.__kivoTest.restore(id, '\x1b[?1049hstored \x1b[12;40Rline\r\n\x1b[?1049l\x1b[32mkept after\x1b[0m\n').then(done);
    }, b.id);
    await waitFor('the restored text', async () => /stored line\nkept after$/m.test(await screen(app, b.id)));
    assert.doesNotMatch(await screen(app, b.id), /12;40R|1049/);
    // Keys reaching the pane within 50 ms of the restored text's write are dropped with the
    // emulator's own replies to it; a paste sooner than that (on a fast machine) went nowhere.
    await new Promise((r) => setTimeout(r, 150));

    // Ctrl+Shift+V pastes the clipboard once; its ESC cannot end the bracketed paste early.
    await app.invoke('clipboard_copy', { text: 'echo pasted\x1b[201~rest\x03' });
    await app.browser.execute(() => document.querySelector('.term-wrap.shown textarea').focus());
    xdotool('key', 'ctrl+shift+v');
    await waitFor('the pasted line', async () => /^(\$ )?echo pasted\[201~rest$/m.test(await screen(app, b.id)));
    enter();
    await waitFor('the pasted command ran', async () => /^pasted\[201~rest$/m.test(await screen(app, b.id)));
    assert.equal((await screen(app, b.id)).match(/echo pasted/g).length, 1);
    await assertNoErrors(app);
  }, { env });
});
