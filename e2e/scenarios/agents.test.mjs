// Agents in the real window: a fake claude started in a terminal from the page is recognised,
// its transcript read in pieces and its saved session resolved; the reachability and web-link
// commands answer without touching the network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, appendFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { withApp, waitFor } from '../lib/app.mjs';

const fakes = resolve(import.meta.dirname, '..', '..', 'tests', 'fixtures', 'agents', 'bin');
const live = '0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab';

async function spawnTerminal(app, cwd) {
  const r = await app.browser.executeAsync((dir, done) => {
    window.__agentOut = '';
    const channel = new window.__KIVO__.Channel((piece) => {
      window.__agentOut += new TextDecoder().decode(piece);
    });
    window.__KIVO__.invoke('pty_spawn', { cols: 100, rows: 30, cwd: dir, onData: channel })
      .then((id) => done({ ok: id }), (e) => done({ err: String(e) }));
  }, cwd);
  if ('err' in r) throw new Error(`pty_spawn failed: ${r.err}`);
  return r.ok;
}

const output = (app) => app.browser.execute(() => window.__agentOut);

// The keys of an answer in the order the page sees them (WebDriver does not keep key order).
const keysInPage = (app, cmd, args) => app.browser.executeAsync((c, a, done) => {
  window.__KIVO__.invoke(c, a).then((v) => done(Object.keys(v)), (e) => done(String(e)));
}, cmd, args);

test('a claude started in a terminal is recognised and its transcript followed', async () => {
  await withApp('agents-claude', async (app, home) => {
    const project = join(home.home, 'work', 'my.app');
    mkdirSync(project, { recursive: true });
    const key = project.replace(/[^A-Za-z0-9]/g, '-');
    const transcript = join(home.home, '.claude', 'projects', key, `${live}.jsonl`);
    mkdirSync(join(home.home, '.claude', 'projects', key), { recursive: true });
    writeFileSync(transcript, '{"type":"user","n":1}\n{"type":"assistant","n":2}\n');

    const id = await spawnTerminal(app, project);
    assert.equal(await app.invoke('pty_agent_session', { id }), null);
    await app.invoke('pty_write', { id, data: `export PATH='${fakes}':"$PATH"\r` });
    await app.invoke('pty_write', { id, data: `KIVO_FAKE_ID=${live} claude\r` });
    await waitFor('the fake claude', async () => (await output(app)).includes('fake claude up'));

    const found = await waitFor('the agent session', () => app.invoke('pty_agent_session', { id }));
    assert.deepEqual(found, { agent: 'claude', sessionId: live });
    assert.deepEqual(await keysInPage(app, 'pty_agent_session', { id }), ['agent', 'sessionId']);

    const first = await app.invoke('transcript_read', { agent: 'claude', sessionId: live, cwd: project });
    assert.deepEqual(await keysInPage(app, 'transcript_read', { agent: 'claude', sessionId: live, cwd: project }),
      ['found', 'path', 'offset', 'size', 'lines', 'reset', 'truncated']);
    assert.equal(first.found, true);
    assert.equal(first.path, transcript);
    assert.deepEqual(first.lines, ['{"type":"user","n":1}', '{"type":"assistant","n":2}']);
    assert.equal(first.reset, true);
    appendFileSync(transcript, '{"type":"assistant","n":3}\n');
    const next = await app.invoke('transcript_read', {
      agent: 'claude', sessionId: live, cwd: project, offset: first.offset,
    });
    assert.deepEqual(next.lines, ['{"type":"assistant","n":3}']);
    assert.equal(next.reset, false);
    assert.equal(await app.invoke('transcript_read', { agent: 'grok', sessionId: live, cwd: project }), null);

    assert.deepEqual(
      await app.invoke('pty_resolve_agent_session', { agent: 'claude', sessionId: live, cwd: project }),
      { agent: 'claude', sessionId: live });
    assert.equal(
      await app.invoke('pty_resolve_agent_session', { agent: 'grok', sessionId: live, cwd: project }), null);

    // Back at the prompt the terminal still answers its last session.
    await app.invoke('pty_write', { id, data: '\x03' });
    await waitFor('the prompt', async () => (await app.invoke('pty_busy', { id })) === false);
    assert.deepEqual(await app.invoke('pty_agent_session', { id }), { agent: 'claude', sessionId: live });
    assert.deepEqual(await app.call('pty_agent_session', { id: 4242 }), { err: 'unknown pty 4242' });
  }, { env: { SHELL: '/bin/bash' } });
});

test('reachability and web links refuse what they must without the network', async () => {
  await withApp('agents-network', async (app) => {
    for (const agent of ['grok', 'Claude', '']) {
      assert.equal(await app.invoke('network_agent_reachable', { agent }), null);
    }
    for (const url of ['ftp://example.com', 'HTTPS://example.com', 'https://example.com/a b', 'http:/']) {
      assert.deepEqual(await app.call('open_url', { url }), { err: 'invalid-url' });
    }
  });
});
