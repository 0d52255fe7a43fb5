// The two panes of the terminal flood benchmarks: the project's first terminal, shown, which
// the flood runs in, and a second one running `cat`, typed into while the flood runs.
import { waitFor } from './app.mjs';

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
