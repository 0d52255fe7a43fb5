// Runs the real codex of e2e/node_modules (`codex exec`) against the scripted model server and
// copies each rollout it wrote to the temporary folder as codex-<case>.jsonl, so the transcript
// model's tests can be fed with what the tool really writes (frontend/src/lib/conversation/
// fixtures/codex holds them without the records no case needs: instructions, settings, token
// counts). Each case scripts the model's steps; run with a case name or none for all:
// node tools/codex_rollouts.mjs [work|abort|compact|patch|yield|image]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keepTranscript } from './keptTranscript.mjs';
import { agentEnv, codexHome, tools } from '../lib/agent_homes.mjs';
import { codexMessage, startModelServer } from '../lib/model_server.mjs';

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const call = (name, args, n) => ({ type: 'function_call', name, call_id: `call_${name}_${n}`, arguments: JSON.stringify(args) });
const reasoning = (text, n) => ({ type: 'reasoning', id: `rs_kivo_${n}`, summary: [{ type: 'summary_text', text }], content: null, encrypted_content: null });
const PATCH = '*** Begin Patch\n*** Add File: notes.txt\n+one\n+two\n*** End Patch\n';
// README.md holds "hello": the line this patch replaces is not in it.
const UPDATE = '*** Begin Patch\n*** Update File: README.md\n@@\n-goodbye\n+farewell\n*** End Patch\n';

// The steps of one turn, by how many tool results the model has seen since the user spoke.
const cases = {
  work: {
    prompt: 'do the work',
    steps: (n) => [
      [reasoning('Looking at the folder first', n), call('exec_command', { cmd: 'ls' }, n)],
      [call('exec_command', { cmd: `apply_patch <<'EOF'\n${PATCH}EOF` }, n)],
      [call('exec_command', { cmd: 'false' }, n)],
      [call('view_image', { path: 'shot.png' }, n)],
      [codexMessage('All done.', `msg_kivo_${n}`)],
    ],
  },
  abort: {
    prompt: 'wait a while',
    steps: (n) => [[call('exec_command', { cmd: 'sleep 30' }, n)], [codexMessage('Slept.', `msg_kivo_${n}`)]],
    interruptAfter: 'sleep 30',
  },
  compact: {
    prompt: 'fill the context',
    steps: (n) => [[codexMessage('Filled.', `msg_kivo_${n}`)]],
    usage: { input_tokens: 250_000, total_tokens: 250_008 },
    config: ['model_auto_compact_token_limit = 1000', 'model_context_window = 300000'],
    // codex compacts before the next turn once the last one used more than the limit.
    again: 'and once more',
  },
  // codex offers no apply_patch tool of its own: a call of it is refused, and a patch through
  // exec_command whose context is not in the file fails; either way the file stays as it was.
  patch: {
    prompt: 'patch the readme',
    steps: (n) => [
      [call('apply_patch', { input: UPDATE }, n)],
      [{ type: 'custom_tool_call', name: 'apply_patch', call_id: `call_custom_${n}`, input: UPDATE }],
      [call('exec_command', { cmd: `apply_patch <<'EOF'\n${UPDATE}EOF` }, n)],
      [codexMessage('The readme stays as it was.', `msg_kivo_${n}`)],
    ],
  },
  // A command that outlives its yield time answers "Process running with session ID …" and no
  // exit code; the model then waits on that session until it ends.
  yield: {
    prompt: 'sleep in the background',
    steps: (n, body) => [
      [call('exec_command', { cmd: 'sleep 3; echo slept', yield_time_ms: 250 }, n)],
      [call('write_stdin', { session_id: Number(/session ID (\d+)/.exec(JSON.stringify(body.input))?.[1] ?? 0), chars: '', yield_time_ms: 10_000 }, n)],
      [codexMessage('Slept in the background.', `msg_kivo_${n}`)],
    ],
  },
  image: {
    prompt: 'what is in this picture',
    steps: (n) => [[codexMessage('A single pixel.', `msg_kivo_${n}`)]],
    args: ['--image=shot.png'],
  },
};

function stepOf(body) {
  const input = Array.isArray(body.input) ? body.input : [];
  let k = 0;
  for (let i = input.length - 1; i >= 0; i--) {
    const item = input[i];
    if (item.type === 'message' && item.role === 'user') break;
    if (/_output$/.test(item.type)) k++;
  }
  return k;
}

async function runCase(name, setup) {
  const home = mkdtempSync(join(tmpdir(), `kivo-codex-${name}-`));
  const project = join(home, 'proj');
  mkdirSync(project);
  writeFileSync(join(project, 'shot.png'), PNG);
  writeFileSync(join(project, 'README.md'), 'hello\n');
  const server = await startModelServer({
    codexScript: (body, n) => {
      // codex's own summary request when it compacts the context.
      const last = JSON.stringify((Array.isArray(body.input) ? body.input : []).at(-1) ?? '');
      if (name === 'compact' && /summar/i.test(last)) {
        return { items: [codexMessage('Summary of the work so far.', `msg_sum_${n}`)] };
      }
      const steps = setup.steps(n, body);
      const k = Math.min(stepOf(body), steps.length - 1);
      return { items: steps[k], usage: setup.usage };
    },
  });
  codexHome(home, project, server);
  if (setup.config) {
    const cfg = join(home, '.codex', 'config.toml');
    writeFileSync(cfg, setup.config.join('\n') + '\n' + readFileSync(cfg, 'utf8'));
  }
  const env = { ...process.env, HOME: home, ...agentEnv(server), PATH: `${tools}:${process.env.PATH}` };
  const runs = [['exec', '--skip-git-repo-check', ...(setup.args ?? []), setup.prompt]];
  if (setup.again) runs.push(['exec', 'resume', '--skip-git-repo-check', '--last', setup.again]);
  let out = '';
  for (const argv of runs) {
    const child = spawn(join(tools, 'codex'), argv, { cwd: project, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let interrupted = false;
    const seen = (d) => {
      out += d;
      if (setup.interruptAfter && out.includes(setup.interruptAfter) && !interrupted) {
        interrupted = true;
        setTimeout(() => child.kill('SIGINT'), 1500);
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    const timer = setTimeout(() => child.kill('SIGKILL'), 90_000);
    await new Promise((r) => child.on('exit', r));
    clearTimeout(timer);
  }
  await server.close();
  const kept = keepTranscript(join(home, '.codex', 'sessions'), `codex-${name}`);
  console.log(`${name}: ${kept ?? 'no rollout'}\n${out.slice(-600)}`);
}

const wanted = process.argv.slice(2);
for (const [name, setup] of Object.entries(cases)) if (!wanted.length || wanted.includes(name)) await runCase(name, setup);
