// Terminals in the real window: a login shell spawned from the page, keystrokes in, output back
// over the channel as raw bytes, and the end of the terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openSync, writeSync, closeSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, waitFor } from '../lib/app.mjs';

// Spawns a terminal whose channel collects the pieces into window.__term[key].
async function spawnTerminal(app, key, args = {}) {
  const r = await app.browser.executeAsync((k, a, done) => {
    window.__term = window.__term || {};
    const t = (window.__term[k] = { bytes: [], sizes: [], ends: 0, allBytes: true });
    const channel = new window.__KIVO__.Channel((piece) => {
      if (!(piece instanceof Uint8Array)) t.allBytes = false;
      t.sizes.push(piece.length);
      if (piece.length === 0) t.ends++;
      for (const b of piece) t.bytes.push(b);
    });
    window.__KIVO__.invoke('pty_spawn', { cols: 80, rows: 24, ...a, onData: channel })
      .then((id) => done({ ok: id }), (e) => done({ err: String(e) }));
  }, key, args);
  if ('err' in r) throw new Error(`pty_spawn failed: ${r.err}`);
  return r.ok;
}

function received(app, key) {
  return app.browser.execute((k) => {
    const t = window.__term[k];
    return { text: String.fromCharCode(...t.bytes), sizes: t.sizes, ends: t.ends, allBytes: t.allBytes };
  }, key);
}

test('a terminal spawned from the page echoes a command over its channel', async () => {
  await withApp('terminal-echo', async (app, home) => {
    const id = await spawnTerminal(app, 'a', { cwd: home.home });
    assert.equal(typeof id, 'number');
    await app.invoke('pty_write', { id, data: 'echo hi\r' });
    // The command's own output: "hi" on a line of its own, after the echoed command line.
    const out = await waitFor('the echo of "echo hi"', async () => {
      const r = await received(app, 'a');
      return /echo hi\r\n(\x1b\[\?2004l\r)?hi\r\n/.test(r.text) && r;
    });
    assert.equal(out.allBytes, true);
    assert.ok(out.sizes.every((n) => n > 0 && n <= 8192));
    assert.equal(await app.invoke('pty_busy', { id }), false);

    // Bytes that are no valid UTF-8 cross as they are.
    await app.invoke('pty_write', { id, data: "printf 'A\\377\\376\\033[0mB\\n'\r" });
    await waitFor('raw bytes', async () => (await received(app, 'a')).text.includes('A\xff\xfe\x1b[0mB'));

    assert.equal(await app.invoke('pty_kill', { id }), null);
    const ended = await waitFor('the end message', async () => {
      const r = await received(app, 'a');
      return r.ends > 0 && r;
    });
    assert.equal(ended.ends, 1);
    assert.equal(ended.sizes.at(-1), 0);
    assert.deepEqual(await app.call('pty_busy', { id }), { err: `unknown pty ${id}` });
  }, { env: { SHELL: '/bin/bash' } });
});

test('a shell that exits ends its channel and leaves the registry', async () => {
  await withApp('terminal-exit', async (app, home) => {
    const id = await spawnTerminal(app, 'b', { cols: 0, rows: 0 });
    await app.invoke('pty_write', { id, data: 'echo SIZE"="$(stty size); exit\r' });
    const out = await waitFor('the end of output', async () => {
      const r = await received(app, 'b');
      return r.ends > 0 && r;
    });
    assert.match(out.text, /SIZE=2 20\r\n/);
    await waitFor('the id to be gone', async () => 'err' in (await app.call('pty_write', { id, data: 'x' })));
    assert.deepEqual(await app.call('pty_kill', { id }), { err: `unknown pty ${id}` });
    const path = await app.invoke('pty_stage_launcher', { script: '' });
    assert.equal(path, `${home.env.XDG_DATA_HOME}/com.brenhol.kivo/launch/launch-cbf29ce484222325.sh`);
  }, { env: { SHELL: '/bin/zsh' } });
});

// The position of `cat <file>` in its file, or null while no such process runs.
function catPosition(file) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'latin1') !== `cat\0${file}\0`) continue;
      return Number(/^pos:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/fdinfo/3`, 'latin1'))[1]);
    } catch {}
  }
  return null;
}

test('a paused terminal channel stops its reader, and after resume every byte arrives in order', async () => {
  await withApp('terminal-pause', async (app, home) => {
    // 32 MiB of numbered lines: far more than the back end holds for a paused channel.
    const file = join(home.home, 'lines.txt');
    const lines = Math.floor((32 << 20) / 9);
    const fd = openSync(file, 'w');
    for (let i = 0; i < lines; i += 1 << 16) {
      let block = '';
      for (let j = i; j < Math.min(lines, i + (1 << 16)); j++) block += `${String(j).padStart(8, '0')}\n`;
      writeSync(fd, block);
    }
    closeSync(fd);

    const id = await app.browser.executeAsync((done) => {
      const t = (window.__flow = { pieces: [], size: 0, tail: '' });
      t.channel = new window.__KIVO__.Channel((piece) => {
        t.pieces.push(piece);
        t.size += piece.length;
        t.tail = (t.tail + String.fromCharCode(...piece.subarray(Math.max(0, piece.length - 64)))).slice(-64);
      });
      window.__KIVO__.invoke('pty_spawn', { cols: 80, rows: 24, onData: t.channel }).then(done, (e) => done(String(e)));
    });
    assert.equal(typeof id, 'number', String(id));
    await app.invoke('pty_write', { id, data: 'stty -echo -onlcr; echo FLOW-""READY\r' });
    await waitFor('the shell', () => app.browser.execute(() => window.__flow.tail.includes('FLOW-READY')));

    const before = await app.browser.execute(() => {
      window.__flow.channel.pause();
      return window.__flow.size;
    });
    await app.invoke('pty_write', { id, data: `printf '\\x3c\\x3c'BEGIN; cat '${file}'; printf '\\x3c\\x3c'END\r` });
    // While paused, cat stops once the queues and the pseudo-terminal are full.
    let last = -1;
    let still = 0;
    const stuck = await waitFor('cat to stop', () => {
      const pos = catPosition(file);
      still = pos !== null && pos === last ? still + 1 : 0;
      last = pos;
      return still >= 10 && pos;
    }, 15000, 50);
    assert.ok(stuck < 16 << 20, `cat read ${stuck} bytes of a paused terminal`);
    const arrived = await app.browser.execute(() => window.__flow.size);
    assert.ok(arrived - before <= 1 << 20, `${arrived - before} bytes reached a paused channel`);

    await app.browser.execute(() => window.__flow.channel.resume());
    await waitFor('the end of the output', () => app.browser.execute(() => window.__flow.tail.includes('<<END')), 60000);
    const check = await app.browser.execute((n) => {
      const t = window.__flow;
      const all = new Uint8Array(t.size);
      let at = 0;
      for (const p of t.pieces) { all.set(p, at); at += p.length; }
      const text = new TextDecoder('latin1').decode(all);
      const begin = text.indexOf('<<BEGIN');
      const body = text.slice(begin + 7, text.indexOf('<<END'));
      if (begin < 0 || body.length !== n * 9) return `got ${body.length} bytes between the marks`;
      for (let i = 0; i < n; i++) {
        if (body.slice(i * 9, i * 9 + 9) !== `${String(i).padStart(8, '0')}\n`) return `line ${i} is wrong`;
      }
      return 'ok';
    }, lines);
    assert.equal(check, 'ok');
  }, { env: { SHELL: '/bin/bash' } });
});
