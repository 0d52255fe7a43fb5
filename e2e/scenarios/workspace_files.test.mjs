// Workspace file commands from the real page: write a file, read it back, list its folder, and
// the error codes the page maps to its own texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp } from '../lib/app.mjs';

test('write a file from the page, read it back and list its folder', async () => {
  await withApp('workspace-files-roundtrip', async (app, home) => {
    const root = join(home.home, 'project');
    mkdirSync(join(root, 'src'), { recursive: true });
    mkdirSync(join(root, '.kivo-context'));
    writeFileSync(join(root, 'B.md'), 'b');
    const path = join(root, 'notes.md');
    const text = 'Příliš žluťoučký kůň\r\núpěl ďábelské ódy \u{1F600}\n';

    assert.equal(await app.invoke('write_file', { path, root, contents: text }), null);
    assert.equal(readFileSync(path, 'utf8'), text);
    assert.equal(statSync(path).mode & 0o777, 0o666 & ~process.umask());
    assert.equal(await app.invoke('read_file', { path, root }), text);

    const entries = await app.invoke('list_dir', { path: root });
    assert.deepEqual(entries.map((e) => [e.name, e.path, e.is_dir]), [
      ['src', join(root, 'src'), true],
      ['B.md', join(root, 'B.md'), false],
      ['notes.md', path, false],
    ]);
  });
});

test('the page gets the error codes of reads and writes', async () => {
  await withApp('workspace-files-errors', async (app, home) => {
    const root = join(home.home, 'project');
    mkdirSync(root);
    writeFileSync(join(root, 'bin.dat'), Buffer.from([0x61, 0x00, 0x62]));
    writeFileSync(join(root, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9]));
    writeFileSync(join(home.home, 'outside.txt'), 'secret');
    const call = (cmd, args) => app.call(cmd, { root, ...args });

    assert.deepEqual(await call('read_file', { path: join(root, 'bin.dat') }), { err: 'binary' });
    assert.deepEqual(await call('read_file', { path: join(root, 'latin1.txt') }), { err: 'not-utf8' });
    assert.deepEqual(await call('read_file', { path: join(home.home, 'outside.txt') }), { err: 'outside-workspace' });
    assert.deepEqual(await call('write_file', { path: join(root, 'big.txt'), contents: 'x'.repeat(12582913) }),
      { err: 'too-large:12582913' });
    assert.deepEqual(await call('create_entry', { path: join(root, 'bin.dat'), isDir: false }), { err: 'exists' });
    assert.deepEqual(await call('read_preview', { path: join(root, 'bin.dat') }),
      { ok: { mime: 'application/octet-stream', base64: 'YQBi' } });
  });
});
