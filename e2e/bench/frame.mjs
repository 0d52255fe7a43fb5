// What a small layout change costs the page. A 27 px box is added to (and then taken out of) one
// place of the frame at a time: the active project card, the sidebar's head, the editor card's
// tab strip and the ship panel; each from the change to the painted frame, against the same box
// added to a bare element outside the frame (a fixed box on its own, the reference), A B A B.
// Also the ship chip of the project card appearing and going again, the change a release plan
// makes when it arrives. A frame is painted once a task queued in its callback runs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, waitFor } from '../lib/app.mjs';
import { makeReleaseProject, writeInbox } from '../lib/release_fixture.mjs';
import { pairs, runBench } from './pairs.mjs';

const ROUNDS = 9;

const home = makeHome('kivo-bench-frame-');
await runBench(home, async (ctx) => {
  const root = join(home.home, 'release');
  writeInbox(root, makeReleaseProject(root));
  const app = (ctx.app = await startApp(home, { env: { SHELL: '/bin/bash' } }));
  const b = app.browser;
  await waitFor('the page', () => b.execute(() => typeof window.__kivoTest === 'object'), 30000);
  await b.executeAsync((p, done) => window.__kivoTest.openProject(p).then(done), root);
  await waitFor('the ship chip', () => b.execute(() => !!document.querySelector('.ship-chip')), 60000);
  await b.executeAsync((p, done) => window.__kivoTest.openFile(p).then(done), join(root, 'CHANGELOG.md'));
  await b.execute(() => document.querySelector('.ship-chip')?.click());
  await waitFor('the ship panel', () => b.execute(() => !!document.querySelector('[data-testid="ship-panel"]')), 15000);
  // The checks the plan starts by itself end first.
  await new Promise((r) => setTimeout(r, 4000));

  // In the page: the median over ROUNDS of adding the box to `selector`'s element and taking it
  // out again, each to its painted frame.
  await b.execute((rounds) => {
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const mid = (v) => [...v].sort((x, y) => x - y)[v.length >> 1];
    let bare = null;
    let bareCard = null;
    // A bare card in the editor card's place: a fixed flex column of the same size whose one body
    // fills it, as the editor's does; the box in it makes that body shorter. Painted without
    // compositing the engine paints a flex item again whole when its container gains or loses a
    // child, so this is what a box in a card of that size costs at least.
    const makeBareCard = () => {
      const r = document.querySelector('.editor-card').getBoundingClientRect();
      const card = document.body.appendChild(document.createElement('div'));
      card.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;` +
        'display:flex;flex-direction:column;contain:strict;pointer-events:none';
      card.appendChild(document.createElement('div')).style.cssText = 'flex:1;min-height:0';
      return card;
    };
    window.__frameBench = {
      async grow(selector) {
        let host;
        if (selector === null) {
          bare ??= Object.assign(document.body.appendChild(document.createElement('div')), {
            style: 'position:fixed;left:0;bottom:0;width:200px;display:flow-root'
          });
          host = bare;
        } else if (selector === 'bare card') host = bareCard ??= makeBareCard();
        else host = document.querySelector(selector);
        if (!host) throw new Error(`no ${selector}`);
        const times = [];
        await painted();
        for (let i = 0; i < rounds; i++) {
          const box = document.createElement('div');
          box.style.cssText = 'height:27px;flex:none';
          const start = performance.now();
          host.append(box);
          await painted();
          box.remove();
          await painted();
          times.push(performance.now() - start);
        }
        return mid(times);
      },
      async chip() {
        const chip = document.querySelector('.ship-chip');
        const times = [];
        await painted();
        for (let i = 0; i < rounds; i++) {
          const start = performance.now();
          chip.style.display = 'none';
          await painted();
          chip.style.display = '';
          await painted();
          times.push(performance.now() - start);
        }
        return mid(times);
      }
    };
  }, ROUNDS);
  const grow = (selector) => () => b.executeAsync((s, done) => window.__frameBench.grow(s).then(done), selector);
  const places = [
    ['the project card', '[data-testid="project-card"].active .p-head'],
    ['the sidebar head', '.sb-head'],
    ['the editor card (the editor shorter)', '.editor-card'],
    ['the editor card\'s note controls', '.editor-card .note-controls'],
    ['the ship panel', '[data-testid="ship-panel"]']
  ];
  // A box appearing in the editor card: at most twice the bare box.
  const goals = { '.editor-card': 2 };
  const missed = [];
  for (const [name, selector] of places) {
    const ratio = await pairs(`a 27 px box in ${name} and out again vs in a bare fixed box`, grow(null), grow(selector), { goal: goals[selector] });
    if (goals[selector] !== undefined && ratio > goals[selector]) missed.push(name);
  }
  // The floor a card of the editor card's size sets, and the editor card against it.
  await pairs('a 27 px box in a bare fixed card the editor card\'s size vs in a bare fixed box', grow(null), grow('bare card'));
  await pairs('a 27 px box in the editor card vs in a bare fixed card the editor card\'s size', grow('bare card'), grow('.editor-card'));
  // The editor card with a bare CodeMirror view of the same text in the editor's place (no
  // extensions, nothing of the app's editor), against the card as it is: what the app's editor
  // adds to a box in its card beyond what CodeMirror alone costs there.
  const text = readFileSync(join(root, 'CHANGELOG.md'), 'utf8');
  const inCard = (bareView) => async () => {
    await b.executeAsync((t, on, done) => {
      const bare = window.__kivoTest.bench.bare;
      (on ? bare.typeInto(t) : Promise.resolve(bare.close())).then(() => done(true));
    }, text, bareView);
    return grow('.editor-card')();
  };
  await pairs('a 27 px box in the editor card vs in the same card with a bare CodeMirror view of the same text in the editor\'s place',
    inCard(true), inCard(false));
  await b.execute(() => window.__kivoTest.bench.bare.close());
  await pairs('the ship chip hidden and shown again vs a 27 px box in a bare fixed box', grow(null),
    () => b.executeAsync((done) => window.__frameBench.chip().then(done)));
  console.log(`(load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
  console.log(missed.length ? `MISSED: a box in ${missed.join(', ')} ≤ 2× the bare box` : 'met: a box in the editor card ≤ 2× the bare box');
});
