// The terminal flood benchmarks' set-up: a home with a file of listing lines to `cat`, and the
// two panes, the project's first terminal, shown, which the flood runs in, and a second one
// running `cat`, typed into while the flood runs.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './app.mjs';

/** One MiB of listing lines, some coloured as `ls --color` draws them; the flood's file repeats it. */
export function listingBlock() {
  let text = '';
  for (let i = 0; text.length < 1 << 20; i++) {
    const name = i % 7 === 0 ? `\x1b[01;34mdir-${i}\x1b[0m` : i % 11 === 0 ? `\x1b[01;32mtool-${i}\x1b[0m` : `file-${i}.txt`;
    text += `-rw-r--r-- 1 user staff ${String((i * 7919) % 99999).padStart(6)} Dec 15 18:${String(i % 60).padStart(2, '0')} ${name}\n`;
  }
  return text.slice(0, text.lastIndexOf('\n') + 1);
}

/**
 * Writes `mib` copies of the block to listing.txt in the home, a plain prompt for bash, and an
 * empty project folder; answers the block and the project's root.
 */
export function floodHome(home, mib) {
  const text = listingBlock();
  const fd = openSync(join(home.home, 'listing.txt'), 'w');
  const buf = Buffer.from(text);
  for (let n = 0; n < mib; n++) writeSync(fd, buf);
  closeSync(fd);
  writeFileSync(join(home.home, '.bash_profile'), "PS1='$ '\n");
  const root = join(home.home, 'project');
  execFileSync('mkdir', ['-p', root]);
  return { text, root };
}

/** Opens `root` as a project and answers its flood and typing sessions, both at their prompts. */
export async function floodAndTypingPanes(app, root) {
  await waitFor('the page', () => app.browser.execute(() => !!window.__kivoTest));
  await app.browser.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  const sessions = () => app.browser.execute(() => window.__kivoTest.sessions());
  const [flood] = await waitFor('a session', async () => {
    const l = await sessions();
    return l.length > 0 && l;
  });
  await app.browser.execute(() => window.__kivoTest.newTerminal());
  const typing = await waitFor('a second session', async () => (await sessions()).find((s) => s.id !== flood.id));
  await app.browser.execute((id) => window.__kivoTest.select(id), flood.id);
  const ready = (id) => app.browser.execute((i) => /\$\s*$/.test(window.__kivoTest.screen(i).join('\n')), id);
  await waitFor('both prompts', async () => (await ready(flood.id)) && (await ready(typing.id)), 20000);
  await app.browser.execute((id) => window.__kivoTest.type(id, 'cat\r'), typing.id);
  return { flood, typing };
}
