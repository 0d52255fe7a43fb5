// Bridge benchmarks in the real window: command round trips against a bare script-message echo,
// and channel throughput with batched delivery against one piece per delivery call.
import { withApp } from '../lib/app.mjs';

const CALLS = 2000;
const MiB = 1 << 20;

await withApp('bench-bridge', async (app) => {
  await app.browser.setTimeout({ script: 600000 });
  await app.waitForStderr(/frontend up/);

  const roundTrip = (kind) => app.browser.executeAsync((kind, calls, done) => {
    const one = kind === 'echo'
      ? () => window.webkit.messageHandlers.kivoecho.postMessage('x')
      : () => window.__KIVO__.invoke(kind, {});
    (async () => {
      for (let i = 0; i < 100; i++) await one(); // warm up
      const t0 = performance.now();
      for (let i = 0; i < calls; i++) await one();
      done(((performance.now() - t0) * 1000) / calls);
    })();
  }, kind, CALLS);

  const echo = await roundTrip('echo');
  const main = await roundTrip('kivo_bench_main');
  const pool = await roundTrip('kivo_bench_pool');
  console.log(`bridge round trip: echo ${echo.toFixed(0)} µs, main-thread command ${main.toFixed(0)} µs ` +
    `(${(main / echo).toFixed(2)}x echo, goal <= 1.5x), pool command ${pool.toFixed(0)} µs (${(pool / echo).toFixed(2)}x echo)`);

  const channel = (bytes, perScript) => app.browser.executeAsync((bytes, perScript, done) => {
    let got = 0;
    const t0 = performance.now();
    const ch = new window.__KIVO__.Channel((p) => {
      if (p.length === 0) {
        ch.close();
        done({ ms: performance.now() - t0, got });
      }
      got += p.length;
    });
    window.__KIVO__.invoke('kivo_bench_channel', { onData: ch, bytes, piece: 8192, perScript }).catch((e) => done({ err: e }));
  }, bytes, perScript);

  const total = 100 * MiB;
  const single = await channel(total, 1);
  const batched = await channel(total, 0);
  const mbs = (r) => (r.got / MiB) / (r.ms / 1000);
  if (single.got !== total || batched.got !== total) throw new Error(`lost bytes: ${single.got}, ${batched.got}`);
  console.log(`channel 100 MiB in 8 KiB pieces: batched ${mbs(batched).toFixed(0)} MB/s, one piece per call ` +
    `${mbs(single).toFixed(0)} MB/s (${(mbs(batched) / mbs(single)).toFixed(2)}x, goal >= 3x)`);
});
