// Resident memory of the app process while terminal output flows: `cat` of a 100 MiB file, ten
// times, through one terminal whose channel the page reads and drops. The figure is the app
// process's resident memory after the last byte against before the first (goal: within 50 MB).
import { openSync, writeSync, closeSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitFor } from '../lib/app.mjs';

const MIB = Number(process.env.KIVO_BENCH_MEM_MIB || 100);
const ROUNDS = Number(process.env.KIVO_BENCH_MEM_ROUNDS || 10);

function makeFile(path, mib) {
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 \u00e9\u20ac\n';
  const buf = Buffer.from(line.repeat(Math.ceil((1 << 20) / Buffer.byteLength(line))).slice(0, 1 << 20));
  const fd = openSync(path, 'w');
  for (let i = 0; i < mib; i++) writeSync(fd, buf);
  closeSync(fd);
}

// The app's own process: the one running the kivo binary whose home is this run's.
function appPid(home) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
      if (!argv[0].endsWith('/kivo')) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (env.includes(`HOME=${home}\0`)) return pid;
    } catch {}
  }
  throw new Error('the app process was not found');
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) / 1024;

const home = makeHome('kivo-bench-mem-');
const file = join(home.home, 'big.txt');
let app;
try {
  makeFile(file, MIB);
  app = await startApp(home, { env: { SHELL: '/bin/bash' } });
  const pid = appPid(home.home);
  const id = await app.browser.executeAsync((done) => {
    const m = (window.__mem = { bytes: 0, tail: '' });
    m.channel = new window.__KIVO__.Channel((piece) => {
      m.bytes += piece.length;
      m.tail = (m.tail + String.fromCharCode(...piece.subarray(Math.max(0, piece.length - 48)))).slice(-48);
    });
    window.__KIVO__.invoke('pty_spawn', { cols: 120, rows: 40, onData: m.channel }).then(done, (e) => done(String(e)));
  });
  await app.invoke('pty_write', { id, data: 'stty -echo; echo MEM-""READY\r' });
  await waitFor('the shell', () => app.browser.execute(() => window.__mem.tail.includes('MEM-READY')));
  const start = rssMb(pid);
  const after = [];
  for (let i = 0; i < ROUNDS; i++) {
    await app.invoke('pty_write', { id, data: `cat '${file}'; echo ROUND-""${i}-DONE\r` });
    await waitFor(`round ${i}`, () => app.browser.execute((n) => window.__mem.tail.includes(`ROUND-${n}-DONE`), i), 600000, 100);
    after.push(rssMb(pid));
  }
  const end = after.at(-1);
  console.log(`${ROUNDS} x ${MIB} MiB of terminal output through one terminal, the app process's resident memory`);
  console.log(`  start ${start.toFixed(0)} MB, after each round ${after.map((v) => v.toFixed(0)).join(' ')} MB`);
  const grown = end - start;
  console.log(`  end - start: ${grown.toFixed(0)} MB; goal <= 50 MB: ${grown <= 50 ? 'met' : 'MISSED'}`);
} finally {
  if (app) await app.stop();
  home.cleanup();
}
