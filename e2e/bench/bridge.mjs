// Bridge benchmarks in the real window: command round trips against a bare script-message echo,
// large answers (their value sent apart from the reply) against the same answers carried by the
// reply, and channel throughput with batched delivery against one piece per delivery call, each
// in alternating pairs.
import { withApp } from '../lib/app.mjs';
import { pairs } from './pairs.mjs';

const CALLS = 2000;
const MiB = 1 << 20;
// A sample's figure, or the page's failure as an error.
const number = (v) => {
  if (typeof v !== 'number') throw new Error(String(v));
  return v;
};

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

  const echo = () => roundTrip('echo');
  await pairs(`bridge round trip, main-thread command vs a bare script-message echo (${CALLS} calls a sample)`,
    echo, () => roundTrip('kivo_bench_main'), { goal: 1.5, unit: 'µs' });
  await pairs(`bridge round trip, pool command vs a bare script-message echo (${CALLS} calls a sample)`,
    echo, () => roundTrip('kivo_bench_pool'), { unit: 'µs' });

  // A command answering a string of `bytes` bytes, `calls` times; ms a call. With `threshold`
  // the size past which values leave the reply is moved for the sample and put back after.
  const answer = (bytes, calls, threshold) => app.browser.executeAsync((bytes, calls, threshold, done) => {
    const kivo = window.__KIVO__;
    (async () => {
      const was = threshold === null ? null : await kivo.invoke('kivo_bench_threshold', { bytes: threshold });
      try {
        const t0 = performance.now();
        for (let i = 0; i < calls; i++) {
          const v = await kivo.invoke('kivo_bench_answer', { bytes });
          if (typeof v !== 'string' || v.length !== bytes) throw new Error(`an answer of ${v?.length} for ${bytes}`);
        }
        return (performance.now() - t0) / calls;
      } finally {
        if (was !== null) await kivo.invoke('kivo_bench_threshold', { bytes: was });
      }
    })().then(done, (e) => done(String(e)));
  }, bytes, calls, threshold).then(number);
  const inReply = (bytes, calls) => answer(bytes, calls, Number.MAX_SAFE_INTEGER);
  const apart = (bytes, calls) => answer(bytes, calls, 0);
  await pairs('10 MiB answer as the page gets it vs the same carried by the reply', () => inReply(10 * MiB, 3),
    () => answer(10 * MiB, 3, null), { goal: 0.8 });
  // Where sending apart starts to win: the threshold sits past the sizes where it does not.
  for (const kib of [4, 16, 64, 256, 1024]) {
    await pairs(`${kib} KiB answer, value sent apart vs carried by the reply (20 calls a sample)`,
      () => inReply(kib * 1024, 20), () => apart(kib * 1024, 20));
  }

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
  const rate = async (perScript) => {
    const r = await channel(total, perScript);
    if (r.err) throw new Error(String(r.err));
    if (r.got !== total) throw new Error(`lost bytes: ${r.got} of ${total}`);
    return (r.got / MiB) / (r.ms / 1000);
  };
  await pairs('channel 100 MiB in 8 KiB pieces, batched delivery vs one piece per delivery call',
    () => rate(1), () => rate(0), { goal: 3, better: 'higher', unit: 'MB/s' });
});
