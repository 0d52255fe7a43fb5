// The coding agents the page starts, and the launcher script that finds an agent's tool, installs
// it with its vendor's official installer when it is missing, and replaces the shell with it. The
// page sources the script in the terminal's interactive shell (it is staged as a file).
import type { Agent } from '../keys/shortcuts';

export interface AgentRow {
	bin: string;
	label: string;
	installShell: 'bash' | 'sh';
	installEnv: string | null;
	/** The vendor's own install script; always an https address. */
	installUrl: string;
}

export const agentTable: Readonly<Record<Agent, AgentRow>> = {
	claude: { bin: 'claude', label: 'Claude Code', installShell: 'bash', installEnv: null, installUrl: 'https://claude.ai/install.sh' },
	codex: {
		bin: 'codex',
		label: 'Codex',
		installShell: 'sh',
		installEnv: 'CODEX_NON_INTERACTIVE=1',
		installUrl: 'https://raw.githubusercontent.com/openai/codex/main/scripts/install/install.sh'
	},
	grok: { bin: 'grok', label: 'Grok Build', installShell: 'bash', installEnv: null, installUrl: 'https://x.ai/cli/install.sh' }
};

export function isAgentName(value: unknown): value is Agent {
	return value === 'claude' || value === 'codex' || value === 'grok';
}

/** The text in single quotes; a single quote inside becomes quote, backslash, quote, quote. */
export function shellQuote(text: string): string {
	return `'${text.replaceAll("'", "'\\''")}'`;
}

const SEARCH_PATH =
	'$HOME/.local/bin:$HOME/.claude/bin:$HOME/.claude/local/bin:$HOME/.codex/bin:$HOME/.grok/bin:/opt/homebrew/bin:/usr/local/bin';
// The word Kivo in the accent colour; printf turns \033 into ESC.
const MARK = '\\033[38;2;139;124;247mKivo\\033[0m';

/** A printf of one message: the format starts with the mark (after `lead`) and ": ". */
function say(format: string, arg?: string, lead = ''): string {
	const line = `printf '${lead}${MARK}: ${format}'`;
	return arg === undefined ? line : `${line} ${arg}`;
}

function lookupLines(row: AgentRow): string[] {
	const bin = shellQuote(row.bin);
	const fixed = `"$HOME/.local/bin/${row.bin}"`;
	return [
		`if [ -z "$_kivo_bin" ] && command -v ${bin} >/dev/null 2>&1; then _kivo_bin="$(command -v ${bin})"; fi`,
		`if [ -z "$_kivo_bin" ] && [ -x ${fixed} ]; then _kivo_bin=${fixed}; fi`
	];
}

// claude's own installer keeps versions in a folder and links the newest into ~/.local/bin; when
// the link is missing the newest version is linked again.
const CLAUDE_VERSION_LOOKUP =
	'if [ -z "$_kivo_bin" ] && [ -d "$HOME/.local/share/claude/versions" ]; then ' +
	'_kivo_ver="$(ls -t "$HOME/.local/share/claude/versions" 2>/dev/null | head -n 1)"; ' +
	'if [ -n "$_kivo_ver" ] && [ -x "$HOME/.local/share/claude/versions/$_kivo_ver" ]; then ' +
	'mkdir -p "$HOME/.local/bin" && ln -sfn "$HOME/.local/share/claude/versions/$_kivo_ver" "$HOME/.local/bin/claude"; ' +
	'if [ -x "$HOME/.local/bin/claude" ]; then _kivo_bin="$HOME/.local/bin/claude"; fi; fi; unset _kivo_ver; fi';

/** The launcher script of an agent; `extraArgs` (trimmed, not quoted) follow the tool's path. */
export function launcherScript(agent: Agent, extraArgs = ''): string {
	const row = agentTable[agent];
	if (!row) throw new Error(`unknown agent: ${String(agent)}`);
	const label = shellQuote(row.label);
	const lookups = agent === 'claude' ? [...lookupLines(row), CLAUDE_VERSION_LOOKUP] : lookupLines(row);
	const exportPath = `export PATH="${SEARCH_PATH}:$PATH"`;
	const args = extraArgs.trim();
	const installer = `${row.installEnv ? `${row.installEnv} ` : ''}${row.installShell} "$_kivo_sh"`;
	return [
		say('starting %s…\\n', label),
		'set -o pipefail 2>/dev/null || true',
		exportPath,
		'hash -r 2>/dev/null || true',
		"_kivo_bin=''",
		...lookups,
		'if [ -z "$_kivo_bin" ]; then',
		say('%s is not installed yet.\\n', label),
		say('downloading official install script…\\n'),
		`_kivo_sh="$(mktemp "\${TMPDIR:-/tmp}/kivo-${row.bin}-install.XXXXXX" 2>/dev/null)" || _kivo_sh=''`,
		'if [ -z "$_kivo_sh" ]; then',
		say('cannot create temp file.\\n'),
		// Only https, for the first address and for every redirect.
		`elif ! curl --proto '=https' --proto-redir '=https' -fL --progress-bar -o "$_kivo_sh" ${shellQuote(row.installUrl)}; then`,
		say('download failed.\\n'),
		'rm -f "$_kivo_sh"',
		'else',
		say('running official installer (may redraw the screen — please wait)…\\n\\n', undefined, '\\n'),
		installer,
		'_kivo_ec=$?',
		'rm -f "$_kivo_sh"',
		'stty sane 2>/dev/null || true',
		"printf '\\033[0m'",
		'if [ "$_kivo_ec" -ne 0 ]; then',
		say('install failed (exit %s). Try the button again.\\n', '"$_kivo_ec"', '\\n'),
		'else',
		'hash -r 2>/dev/null || true',
		exportPath,
		say('install finished. Looking for %s…\\n', shellQuote(row.bin), '\\n'),
		'_kivo_i=0',
		'while [ -z "$_kivo_bin" ] && [ "$_kivo_i" -lt 12 ]; do',
		...lookups,
		'if [ -z "$_kivo_bin" ]; then sleep 0.25; fi',
		'_kivo_i=$((_kivo_i + 1))',
		'done',
		'unset _kivo_i',
		'fi',
		'unset _kivo_ec',
		'fi',
		'unset _kivo_sh',
		'fi',
		`if [ -n "$_kivo_bin" ]; then ${say('found %s — starting…\\n\\n', '"$_kivo_bin"')}; exec "$_kivo_bin"${args ? ` ${args}` : ''}; ` +
			`else ${say('could not start %s.\\n', label)}; printf 'Try: ls -la ~/.local/bin/%s\\n' ${shellQuote(row.bin)}; false; fi`
	].join('\n');
}

/** The launcher with arguments, as a saved agent session is resumed ("--resume" and its id). */
export function launcherWithArgs(agent: Agent, extraArgs: string): string {
	return launcherScript(agent, extraArgs);
}
