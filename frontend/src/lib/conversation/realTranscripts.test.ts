// Real agent transcripts are kept outside the repository (they hold other people's sessions);
// when they are on this machine every one of them must ingest cleanly.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { createTranscriptModel, ingestTranscriptLines } from './transcriptModel';

function findFolder(): string | null {
  let dir = dirname(fileURLToPath(import.meta.url));
  for (;;) {
    const candidate = join(dir, 'shared', 'fixtures', 'transcripts');
    if (existsSync(candidate)) return candidate;
    const up = dirname(dir);
    if (up === dir) return null;
    dir = up;
  }
}

function transcripts(root: string): { agent: string; path: string }[] {
  const out: { agent: string; path: string }[] = [];
  for (const agent of ['claude', 'codex']) {
    const walk = (dir: string) => {
      if (!existsSync(dir)) return;
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (name.endsWith('.jsonl')) out.push({ agent, path });
      }
    };
    walk(join(root, agent));
  }
  return out;
}

const root = findFolder();
const files = root ? transcripts(root) : [];

describe.skipIf(!files.length)('real transcripts', () => {
  it.each(files)('$path ingests', ({ agent, path }) => {
    const m = createTranscriptModel();
    const lines = readFileSync(path, 'utf8').split('\n');
    expect(() => ingestTranscriptLines(m, agent, lines)).not.toThrow();
    // The largest files take seconds on a loaded machine; what is checked here is that nothing throws.
  }, 30_000);
});
