// Runs the real claude of e2e/node_modules (`claude -p`) against the scripted model server and
// copies the transcript it wrote to the temporary folder as claude-<case>.jsonl, so the transcript
// model's tests can be fed with what the tool really writes (frontend/src/lib/conversation/
// fixtures/claude holds them cut to the records each case needs). Each case scripts the model's
// steps; run with a case name or none for all:
// node tools/claude_transcripts.mjs [edits]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keepTranscript } from './keptTranscript.mjs';
import { agentEnv, claudeHome, tools } from '../lib/agent_homes.mjs';
import { startModelServer } from '../lib/model_server.mjs';

const use = (name, input, n) => ({ type: 'tool_use', id: `toolu_${name}_${n}`, name, input });
const say = (text) => ({ type: 'text', text });

// The steps of one turn, by how many tool results the model has seen since the user spoke. The
// project holds README.md ("hello") and a folder docs; `dir` is the project's folder.
const cases = {
  edits: {
    prompt: 'fix the readme',
    steps: (dir, n) => [
      [use('Read', { file_path: join(dir, 'README.md') }, n)],
      // Not in the file: refused, the file unchanged.
      [use('Edit', { file_path: join(dir, 'README.md'), old_string: 'goodbye', new_string: 'farewell' }, n)],
      // A folder stands where the file would go: refused.
      [use('Write', { file_path: join(dir, 'docs'), content: 'replaced\n' }, n)],
      [use('Edit', { file_path: join(dir, 'README.md'), old_string: 'hello', new_string: 'hello, world' }, n)],
      [say('The readme says hello, world.')],
    ],
  },
};

function stepOf(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  let k = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== 'user') continue;
    const blocks = Array.isArray(m.content) ? m.content : [{ type: 'text', text: m.content }];
    const results = blocks.filter((b) => b.type === 'tool_result').length;
    if (!results) break;
    k += results;
  }
  return k;
}

async function runCase(name, setup) {
  const home = mkdtempSync(join(tmpdir(), `kivo-claude-${name}-`));
  const project = join(home, 'proj');
  mkdirSync(project);
  writeFileSync(join(project, 'README.md'), 'hello\n');
  mkdirSync(join(project, 'docs'));
  const server = await startModelServer({
    claudeScript: (body, n) => {
      const steps = setup.steps(project, n);
      return { blocks: steps[Math.min(stepOf(body), steps.length - 1)] };
    },
  });
  claudeHome(home, project);
  mkdirSync(join(home, '.claude'), { recursive: true });
  writeFileSync(join(home, '.claude', 'settings.json'), JSON.stringify({ permissions: { allow: ['Read', 'Edit', 'Write', 'Bash'] } }));
  const env = { ...process.env, HOME: home, ...agentEnv(server), CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', PATH: `${tools}:${process.env.PATH}` };
  const child = spawn(join(tools, 'claude'), ['-p', setup.prompt], { cwd: project, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), 90_000);
  await new Promise((r) => child.on('exit', r));
  clearTimeout(timer);
  await server.close();
  const kept = keepTranscript(join(home, '.claude', 'projects'), `claude-${name}`);
  console.log(`${name}: ${kept ?? 'no transcript'}\n${out.slice(-600)}`);
}

const wanted = process.argv.slice(2);
for (const [name, setup] of Object.entries(cases)) if (!wanted.length || wanted.includes(name)) await runCase(name, setup);
