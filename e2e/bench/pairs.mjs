// Alternating pairs for the page benchmarks, the same way the back end's benchmarks compare: pair
// i runs both sides back to back, the reference first in even pairs and the subject first in odd
// ones; each pair gives one ratio, subject over reference, and the figure is the median ratio
// with its spread (the lowest and highest pair) next to the median of each side.
import { pathToFileURL } from 'node:url';

export const PAIRS = Number(process.env.KIVO_BENCH_PAIRS || 5);

export function median(values) {
  const v = [...values].sort((a, b) => a - b);
  if (!v.length) return NaN;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A value with about three significant digits, as the back end's benchmarks print them.
const fmt = (n) => (n >= 100 ? n.toFixed(0) : n >= 10 ? n.toFixed(1) : n >= 1 ? n.toFixed(2) : n.toPrecision(3));

/**
 * Runs `count` pairs of `reference()` and `subject()` (each resolves to its measured value: ms
 * by default, or a rate with `better: 'higher'`), prints the figure and resolves to the median
 * ratio. A `goal` bounds the median ratio: at most it when lower is better, at least it when
 * higher is; without one the figure is reported only.
 */
export async function pairs(label, reference, subject, { count = PAIRS, goal, better = 'lower', unit = 'ms' } = {}) {
  const refs = [];
  const subjects = [];
  const ratios = [];
  for (let i = 0; i < count; i++) {
    let r;
    let s;
    if (i % 2 === 0) {
      r = await reference();
      s = await subject();
    } else {
      s = await subject();
      r = await reference();
    }
    refs.push(r);
    subjects.push(s);
    ratios.push(s / r);
  }
  const ratio = median(ratios);
  let verdict = 'reported';
  if (goal !== undefined) {
    const met = better === 'lower' ? ratio <= goal : ratio >= goal;
    verdict = `goal ${better === 'lower' ? '<=' : '>='} ${fmt(goal)}x: ${met ? 'met' : 'MISSED'}`;
  }
  console.log(`${label}: median ratio ${fmt(ratio)}x (spread ${fmt(Math.min(...ratios))}–${fmt(Math.max(...ratios))}, ` +
    `${count} pairs); medians: subject ${fmt(median(subjects))} ${unit}, reference ${fmt(median(refs))} ${unit}; ${verdict}`);
  return ratio;
}

/**
 * Runs a page benchmark's `body(ctx)`, which starts the app into `ctx.app`, may set
 * `ctx.failed`, and answers its goals as [name, met] pairs; prints each goal as "met" or
 * "MISSED", stops the app, removes `home` and ends the process, failed when the body threw or
 * said so.
 */
export async function runBench(home, body) {
  const ctx = { app: undefined, failed: false };
  try {
    const goals = (await body(ctx)) ?? [];
    for (const [name, ok] of goals) console.log(`${ok ? 'met' : 'MISSED'}: ${name}`);
  } catch (e) {
    ctx.failed = true;
    console.error(e);
  } finally {
    if (ctx.app) await ctx.app.stop();
    home.cleanup();
  }
  process.exit(ctx.failed ? 1 : 0);
}

// scripts/bench.sh runs every script in this folder; this one only serves the others.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  console.log('shared pairs helper of the page benchmarks: nothing to measure');
}
