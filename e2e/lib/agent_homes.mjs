// The real claude and codex of e2e/node_modules, set up in a scenario's home to run offline
// against the scripted model server: their settings files, their environment, and the tools on
// the launcher's search path (~/.local/bin), so the page's own agent buttons start them; when
// each takes input in a Kivo terminal; and a message written in the conversation's composer.
import { chmodSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { waitFor, xdotool } from './app.mjs';

export const tools = resolve(import.meta.dirname, '..', 'node_modules', '.bin');
const API_KEY = 'kivo-e2e-key-0000000000000000';

/**
 * A fake agent for scenarios that cannot run the real one: `script` as the executable `name`
 * where the launcher looks first, with a bash profile whose prompt the scenarios wait for.
 */
export function fakeAgent(home, name, script) {
  writeFileSync(join(home, '.bash_profile'), "PS1='$ '\n");
  const bin = join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, name), script);
  chmodSync(join(bin, name), 0o755);
}

/** Puts the tools where the launcher looks first and readies both agents for `project`. */
export function agentHome(home, project, server, { allowBash = true } = {}) {
  const bin = join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  for (const tool of ['claude', 'codex']) symlinkSync(join(tools, tool), join(bin, tool));
  // The terminal takes every CLAUDE* variable out of its environment; a user sets them in the
  // shell's profile.
  writeFileSync(join(home, '.bash_profile'), "PS1='$ '\nexport CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n");
  claudeHome(home, project);
  mkdirSync(join(home, '.claude'), { recursive: true });
  writeFileSync(join(home, '.claude', 'settings.json'), JSON.stringify({ permissions: allowBash ? { allow: ['Bash'] } : { defaultMode: 'default' } }));
  codexHome(home, project, server);
}

/** claude's own state after a user's first run: the key approved once and `project` trusted. */
export function claudeHome(home, project) {
  writeFileSync(join(home, '.claude.json'), JSON.stringify({
    hasCompletedOnboarding: true,
    customApiKeyResponses: { approved: [API_KEY.slice(-20)], rejected: [] },
    projects: { [project]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
  }));
}

/** codex's configuration: the model server as its only provider, `project` trusted. */
export function codexHome(home, project, server) {
  mkdirSync(join(home, '.codex'), { recursive: true });
  writeFileSync(join(home, '.codex', 'config.toml'), [
    'model = "kivo-test"',
    'model_provider = "kivo"',
    'approval_policy = "never"',
    'sandbox_mode = "danger-full-access"',
    'check_for_update_on_startup = false',
    '',
    '[analytics]',
    'enabled = false',
    '',
    // Plugins sync curated catalogues from GitHub and chatgpt.com at start.
    '[features]',
    'plugins = false',
    'remote_plugin = false',
    '',
    '[model_providers.kivo]',
    'name = "Kivo test"',
    `base_url = "${server.url}/v1"`,
    'wire_api = "responses"',
    'env_key = "KIVO_MODEL_KEY"',
    '',
    `[projects."${project}"]`,
    'trust_level = "trusted"',
    '',
  ].join('\n'));
}

/** The app's environment: both services on the model server, which is also the only proxy. */
export function agentEnv(server) {
  return {
    SHELL: '/bin/bash',
    TERM: 'xterm-256color',
    ANTHROPIC_BASE_URL: server.url,
    ANTHROPIC_API_KEY: API_KEY,
    DISABLE_TELEMETRY: '1',
    DISABLE_AUTOUPDATER: '1',
    KIVO_MODEL_KEY: 'kivo-e2e',
    HTTPS_PROXY: server.url, HTTP_PROXY: server.url, https_proxy: server.url, http_proxy: server.url,
    NO_PROXY: '127.0.0.1,localhost', no_proxy: '127.0.0.1,localhost',
  };
}

/** Ends what the tools leave running (codex's daemon outlives its terminal), found by the home. */
export function killProcessesUnder(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let cmdline;
    try { cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8'); } catch { continue; }
    if (!cmdline.includes(home)) continue;
    try { process.kill(Number(name), 'SIGKILL'); } catch {}
  }
}

const screenOf = (app, id) => app.browser.execute((i) => window.__kivoTest.screen(i).join('\n'), id);

/** Waits until claude takes input in the session's terminal; some starts ask once whether to make auto mode the default, declined as its screen says. */
export function claudeReady(app, id, ms = 45_000) {
  return waitFor('claude ready for input', async () => {
    const s = await screenOf(app, id);
    if (s.includes('Make auto mode your default')) await app.browser.execute((i) => window.__kivoTest.type(i, '\x1b'), id);
    return /manual mode on|auto mode on|for shortcuts/.test(s) && !s.includes('Make auto mode');
  }, ms, 250);
}

/** Waits until codex takes input: its composer drawn and its session loaded (the model's name in the footer). */
export function codexReady(app, id, ms = 45_000) {
  return waitFor('codex ready for input', async () => {
    const s = await screenOf(app, id);
    return s.includes('for shortcuts') && s.includes('kivo-test');
  }, ms, 250);
}


/** A message written in the conversation's composer as a person does: typed, then Enter. */
export async function compose(app, message) {
  await app.browser.$('[data-testid=conv-input]').click();
  xdotool('type', '--delay', '15', message);
  xdotool('key', 'Return');
}
