// What the capture tools keep of a run: the first transcript file the agent wrote under its
// folder, copied to the temporary folder where the person picks it up.
import { copyFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Copies the first `.jsonl` file under `dir` to `<tmp>/<name>.jsonl`; answers its path, or null when the run wrote none. */
export function keepTranscript(dir, name) {
  const found = [];
  const walk = (at) => {
    for (const e of readdirSync(at)) {
      const p = join(at, e);
      if (statSync(p).isDirectory()) walk(p);
      else if (e.endsWith('.jsonl')) found.push(p);
    }
  };
  try { walk(dir); } catch {}
  if (!found.length) return null;
  const target = join(tmpdir(), `${name}.jsonl`);
  copyFileSync(found[0], target);
  return target;
}
