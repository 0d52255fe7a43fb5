import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { agentTable, isAgentName, launcherScript, launcherWithArgs, shellQuote } from './agents';

const VERSION_LOOKUP = '.local/share/claude/versions" ]; then';

describe('launcher script text', () => {
	test.each([
		{ agent: 'claude' as const, lookups: 2, installer: 'bash "$_kivo_sh"', label: "'Claude Code'" },
		{ agent: 'codex' as const, lookups: 0, installer: 'CODEX_NON_INTERACTIVE=1 sh "$_kivo_sh"', label: "'Codex'" },
		{ agent: 'grok' as const, lookups: 0, installer: 'bash "$_kivo_sh"', label: "'Grok Build'" }
	])('$agent', ({ agent, lookups, installer, label }) => {
		const script = launcherScript(agent);
		const lines = script.split('\n');
		expect(lines[0]).toBe(`printf '\\033[38;2;139;124;247mKivo\\033[0m: starting %s…\\n' ${label}`);
		expect(lines).toContain(installer);
		expect(script.split(VERSION_LOOKUP).length - 1).toBe(lookups);
		expect(script.endsWith('\n')).toBe(false);
		// Downloads only over https, redirects included.
		expect(script).toContain(
			`curl --proto '=https' --proto-redir '=https' -fL --progress-bar -o "$_kivo_sh" '${agentTable[agent].installUrl}'`
		);
		expect(agentTable[agent].installUrl.startsWith('https://')).toBe(true);
		expect(lines.at(-1)).toContain('exec "$_kivo_bin"; else');
		expect(script).toContain(`mktemp "\${TMPDIR:-/tmp}/kivo-${agent}-install.XXXXXX"`);
	});

	test('extra arguments follow the tool after one blank, trimmed and unquoted', () => {
		const id = '0b5f6a4e-4a8e-4a55-9f43-93b1c0ffee00';
		expect(launcherWithArgs('claude', `  --resume ${id} `).split('\n').at(-1)).toContain(`exec "$_kivo_bin" --resume ${id}; else`);
		expect(launcherWithArgs('codex', `resume ${id}`).split('\n').at(-1)).toContain(`exec "$_kivo_bin" resume ${id}; else`);
	});

	test('quoting and agent names', () => {
		expect(shellQuote("it's")).toBe("'it'\\''s'");
		expect(shellQuote('')).toBe("''");
		expect(['claude', 'codex', 'grok', 'Claude', '', null].map(isAgentName)).toEqual([true, true, true, false, false, false]);
	});
});

// The script as a shell sources it, with fake tools at the process boundary.
describe('launcher script in a shell', () => {
	let home = '';
	afterEach(() => rmSync(home, { recursive: true, force: true }));

	function setUp(): { bin: string; script: (text: string) => string } {
		home = mkdtempSync(join(tmpdir(), 'kivo-launcher-'));
		const bin = join(home, 'fakebin');
		mkdirSync(bin);
		return {
			bin,
			script: (text) => {
				const path = join(home, 'launch.sh');
				writeFileSync(path, text);
				return path;
			}
		};
	}

	function tool(path: string, body: string): void {
		writeFileSync(path, `#!/bin/sh\n${body}\n`);
		chmodSync(path, 0o755);
	}

	function source(shell: string, path: string, bin: string): string {
		return execFileSync(shell, ['-c', '. "$1"', 'launch', path], {
			env: { HOME: home, PATH: `${bin}:/usr/bin:/bin`, TMPDIR: home },
			encoding: 'utf8'
		});
	}

	test.each(['bash', 'zsh'])('%s: an installed tool replaces the shell with its arguments', (shell) => {
		const { bin, script } = setUp();
		tool(join(bin, 'claude'), 'echo "fake claude:$*"');
		const out = source(shell, script(launcherScript('claude', '--resume abc')), bin);
		expect(out).toContain('Kivo\x1b[0m: starting Claude Code…');
		expect(out).toContain(`found ${join(bin, 'claude')} — starting…`);
		expect(out.trimEnd().endsWith('fake claude:--resume abc')).toBe(true);
	});

	test('a missing tool is installed with the official installer, then started', () => {
		const { bin, script } = setUp();
		// The fake curl writes an installer that puts codex into ~/.local/bin.
		tool(
			join(bin, 'curl'),
			[
				'echo "$@" > "$HOME/curl-args"',
				'while [ "$1" != "-o" ]; do shift; done',
				'cat > "$2" <<\'INSTALL\'',
				'mkdir -p "$HOME/.local/bin"',
				'printf \'#!/bin/sh\\necho "codex ran"\\n\' > "$HOME/.local/bin/codex"',
				'chmod +x "$HOME/.local/bin/codex"',
				'echo "installer env=$CODEX_NON_INTERACTIVE"',
				'INSTALL'
			].join('\n')
		);
		const out = source('bash', script(launcherScript('codex')), bin);
		expect(out).toContain('Codex is not installed yet.');
		expect(out).toContain('installer env=1');
		expect(out).toContain('install finished. Looking for codex…');
		expect(out).toContain('codex ran');
		expect(readFileSync(join(home, 'curl-args'), 'utf8')).toMatch(
			/^--proto =https --proto-redir =https -fL --progress-bar -o .*kivo-codex-install\.\w+ https:\/\//
		);
	});

	test('a failing download says so and starts nothing', () => {
		const { bin, script } = setUp();
		tool(join(bin, 'curl'), 'exit 22');
		let out = '';
		try {
			source('bash', script(launcherScript('grok')), bin);
		} catch (e) {
			out = String((e as { stdout?: string }).stdout);
		}
		expect(out).toContain('download failed.');
		expect(out).toContain('could not start Grok Build.\nTry: ls -la ~/.local/bin/grok');
	});
});
