// What the agents really write. fixtures/codex holds short rollouts of the real codex (0.177.3),
// run by e2e/tools/codex_rollouts.mjs against the scripted model server and cut to the records
// of each case. Larger transcripts of other people's sessions are kept outside the repository;
// when they are on this machine every one of them must ingest cleanly.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { type Item, createTranscriptModel, ingestTranscriptLines, workSummary } from './transcriptModel';

const here = dirname(fileURLToPath(import.meta.url));
const read = (agent: string, name: string): Item[] => {
  const m = createTranscriptModel();
  ingestTranscriptLines(m, agent, readFileSync(join(here, 'fixtures', agent, `${name}.jsonl`), 'utf8').split('\n'));
  return m.items;
};
const kinds = (items: Item[]) => items.map((i) => (i.kind === 'note' ? `note:${i.text}` : i.kind));
const work = (items: Item[]) => workSummary(items.filter((i) => i.kind === 'run' || i.kind === 'trace' || i.kind === 'change'));
const runs = (items: Item[]) => items.flatMap((i) => (i.kind === 'run' ? [{ command: i.command, ok: i.ok, done: i.done, secs: i.secs }] : []));

describe('rollouts of the real codex', () => {
  it('finds its fixtures', () => {
    expect(readdirSync(join(here, 'fixtures', 'codex')).filter((n) => n.endsWith('.jsonl')).sort()).toEqual([
      'abort.jsonl', 'compact.jsonl', 'image.jsonl', 'work.jsonl',
    ]);
  });

  it.each<{ name: string; file: string; check: (items: Item[]) => void }>([
    {
      // Each step is written as the model's call and as codex's finished item, with one call id.
      name: 'a call and its finished item are one step: ls, a patch, false and an image view',
      file: 'work',
      check: (items) => {
        expect(kinds(items)).toEqual(['user', 'trace', 'run', 'change', 'run', 'trace', 'say']);
        expect(work(items)).toMatchObject({ steps: 5, runs: 2, failed: 1, running: false, verbs: ['reasoning', 'view image'] });
        expect(work(items).files).toEqual([{ path: 'notes.txt', added: 2, removed: 0 }]);
        expect(runs(items)).toEqual([
          { command: 'ls', ok: true, done: true, secs: 0 },
          { command: 'false', ok: false, done: true, secs: 0 },
        ]);
      },
    },
    {
      name: 'reasoning shows with its summary text',
      file: 'work',
      check: (items) => expect(items[1]).toMatchObject({ kind: 'trace', label: 'reasoning', detail: 'Looking at the folder first' }),
    },
    {
      name: 'a command the user interrupted failed, and its duration shows',
      file: 'abort',
      check: (items) => {
        expect(kinds(items)).toEqual(['user', 'run', 'note:aborted']);
        expect(runs(items)).toEqual([{ command: 'sleep 30', ok: false, done: true, secs: 1.6 }]);
        expect(work(items)).toMatchObject({ steps: 1, runs: 1, failed: 1 });
      },
    },
    {
      name: 'one compaction is one note, and its summary is no reply',
      file: 'compact',
      check: (items) => {
        expect(kinds(items)).toEqual(['user', 'say', 'note:compacted', 'user', 'say']);
        expect(items.some((i) => i.kind === 'say' && i.text.includes('Summary'))).toBe(false);
      },
    },
    {
      name: 'a message with an attached image is one bubble without markup',
      file: 'image',
      check: (items) => {
        expect(kinds(items)).toEqual(['user', 'say']);
        expect(items[0]).toMatchObject({ kind: 'user', text: 'what is in this picture', refs: ['shot.png'] });
      },
    },
  ])('$name', ({ file, check }) => check(read('codex', file)));
});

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
