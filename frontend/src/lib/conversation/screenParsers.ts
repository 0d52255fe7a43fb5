// Reading what an agent shows on its terminal right now: the lines it is writing, its token
// figure, its slash-command menu and the numbered choices it waits on. Lines of text in, plain
// values out; nothing here writes to the terminal.

const BOX_RUN = /[─│╭╮╰╯┌┐└┘├┤┬┴═║▔▁▏▕▀▂▃▄▅▆▇█▉▊▋▌▍▎▐░▒▓▖▗▘▙▚▛▜▝▞▟]+/g;

export function stripBoxDrawing(lines: readonly string[]): string[] {
	return lines.map((line) => line.replace(BOX_RUN, ' ').replace(/\s+/g, ' ').trim()).filter((line) => /[\p{L}\p{N}]/u.test(line));
}

// The status bars and start banners of the tools: those of earlier versions, and those the
// current claude ("manual mode on", "Claude Code v2…") and codex ("OpenAI Codex (v0…)",
// "permissions: …", "← for agents") draw.
const STATUS_TEXT = /esc to interrupt|tokens|shift\+tab|\? for shortcuts|auto mode|manual mode|for agents|\/effort/i;
const BANNER_TEXT =
	/welcome back|tips for getting started|what's new|release-notes|run \/init|needs? authentication|claude max|organization|bug fixes and reliability|added claude|claude code v\d|api usage billing|openai codex \(v|^permissions: /i;
const SPINNER = /^[✻✳✶✽✢✺✹✸✷·+*]/u;
// What the tools draw under their spinner or after a turn is stopped, not the agent's words:
// claude's tips and interruption notes, codex's "■ Conversation interrupted".
const NOTE = /^(?:⎿\s*(?:Tip:|Interrupted\b)|■)/u;
// A row of the tool's command menu (which the composer opens to learn the commands): a command's
// name, then its description.
const MENU_ROW = /^\/\w[\w:-]*(?:\s.*)?$/u;
const PROMPT = /^[❯>›]\s/u;

const shown = (line: string) =>
	!STATUS_TEXT.test(line) &&
	!SPINNER.test(line) &&
	!NOTE.test(line) &&
	!MENU_ROW.test(line) &&
	!BANNER_TEXT.test(line) &&
	!/^[❯>›⚠]/u.test(line) &&
	!line.startsWith('~/') &&
	[...line].length > 2;

/**
 * The lines the agent is writing at the moment, below the echo of the user's prompt. The tools
 * draw their input box under their output, with a prompt mark too (codex with a placeholder in
 * it): when the last prompt line is that input row (the tail ends at the cursor, in it), the
 * lines between it and the one before are the output. A prompt echo with nothing under it but a
 * spinner is a turn with nothing written yet.
 */
export function activityLines(tail: readonly string[], active: boolean): string[] {
	if (!active) return [];
	const prompts: number[] = [];
	tail.forEach((line, i) => PROMPT.test(line) && prompts.push(i));
	const between = (from: number, to: number) =>
		tail
			.slice(from, to)
			.filter(shown)
			.map((line) => line.replace(/^[⏺●○◦•]\s?/u, ''));
	const last = prompts.at(-1);
	if (last === undefined) return between(0, tail.length);
	const after = between(last + 1, tail.length);
	if (after.length || prompts.length < 2 || last < tail.length - 1) return after;
	return between(prompts[prompts.length - 2] + 1, last);
}

export function tokenFigure(tail: readonly string[]): string {
	for (let i = tail.length - 1; i >= 0; i--) {
		const m = /([\d.,]+k?)\s*tokens/i.exec(tail[i]);
		if (m) return m[1];
	}
	return '';
}

export function parseTokenCount(text: string): number {
	const m = /^([\d.,]+)(k?)$/i.exec(text.trim());
	if (!m) return 0;
	const n = Number(m[1].replace(/,/g, '')) * (m[2] ? 1000 : 1);
	return Number.isFinite(n) ? Math.round(n) : 0;
}

/** The counter's text: below 1000 as is, then 1.2k, and whole thousands from 10,000. */
export function tokenText(n: number, approximate: boolean): string {
	const figure = n < 1000 ? String(n) : n < 10_000 ? `${(n / 1000).toFixed(1)}k` : `${Math.round(n / 1000)}k`;
	return `· ${approximate ? '~' : ''}${figure} tokens`;
}

export type SlashEntry = { cmd: string; desc: string };

export function parseSlashMenu(lines: readonly string[], known: readonly SlashEntry[] = []): SlashEntry[] {
	const out: SlashEntry[] = [];
	const seen = new Set(known.map((e) => e.cmd));
	for (const raw of lines) {
		const line = raw.replace(/[│┃╎╏]/g, ' ').trim();
		// Claude marks the selected row with ❯, codex with ›.
		const m = /^(?:[❯›]\s*)?\/(\w[\w:-]*)(?:\s+(.*))?$/u.exec(line);
		if (!m) continue;
		const cmd = `/${m[1]}`;
		if (seen.has(cmd)) continue;
		seen.add(cmd);
		out.push({ cmd, desc: (m[2] ?? '').trim() });
	}
	return out;
}

export function newScreenLines(earlier: readonly string[], current: readonly string[]): string[] {
	const before = new Set(earlier.map((l) => l.trim()).filter(Boolean));
	return current.filter((l) => l.trim() && !before.has(l.trim()));
}

export type ChoiceOption = { n: number; label: string; desc: string; selected: boolean };
export type ChoiceDialog = { title: string; text: string; options: ChoiceOption[] };

export function parseChoiceDialog(lines: readonly string[]): ChoiceDialog | null {
	let from = 0;
	lines.forEach((line, i) => {
		if (/^[─═]{8,}/.test(line.trim())) from = i + 1;
	});
	const options: ChoiceOption[] = [];
	const texts: string[] = [];
	for (const raw of lines.slice(from)) {
		const line = raw.replace(/\s+$/, '');
		const m = /^\s*(❯)?\s*(\d+)\.\s+(\S.*)$/u.exec(line);
		if (m) {
			const split = /\s{2,}/.exec(m[3]);
			const label = (split ? m[3].slice(0, split.index) : m[3]).replace(/[✔✓]\s*$/u, '').trim();
			const desc = split ? m[3].slice(split.index).trim() : '';
			options.push({ n: Number(m[2]), label, desc, selected: m[1] !== undefined });
		} else if (line.trim()) texts.push(line.trim());
	}
	if (options.length < 2) return null;
	if (!options.some((o) => o.selected)) options[0].selected = true;
	return { title: texts[0] ?? '', text: texts.slice(1).join(' '), options };
}

/** A menu the agent shows on its own and waits on: its options and the lines that ask. */
export type AgentMenu = ChoiceDialog & { question: string[] };

// Lines that tell which keys a menu takes, not what it asks: "esc to cancel", "↑/↓ to navigate",
// codex's "enter select · esc back".
const KEY_HINT = /\b(?:esc|enter|tab|space) to\b|↑\/↓/iu;
const KEY_FIRST = /^(?:press\s+)?(?:esc|enter|tab|space)\s+\w+(?:\s+·|$)/iu;
const isKeyHint = (line: string) => KEY_HINT.test(line) || KEY_FIRST.test(line.trim());

// What the agents put before the lines of their conversation: the user's prompt, the agent's
// messages and steps, approvals given, interruptions.
const HISTORY_MARK = /^[›❯•●⏺✔✗■▸⎿]/u;

/**
 * The lines that ask, of a menu whose first option is at `first` in `region`: the block right
 * above the options, up to the blank rows an agent leaves between its conversation and the
 * question (two or more) or a line of its conversation; rules and key hints left out. claude's
 * prompt stands after a rule of its own, codex's below the conversation with no rule between.
 */
function askingLines(region: readonly string[], first: number): string[] {
	const out: string[] = [];
	let i = first - 1;
	while (i >= 0 && !region[i].trim()) i--;
	for (let blanks = 0; i >= 0; i--) {
		const line = region[i].trim();
		if (!line) {
			if (++blanks >= 2) break;
			continue;
		}
		blanks = 0;
		if (HISTORY_MARK.test(line)) break;
		if (/[\p{L}\p{N}]/u.test(line) && !isKeyHint(line)) out.unshift(line);
	}
	return out;
}

/** Which line of a menu's question asks it: the first that ends in a question mark, else the last. */
export function askingLine(question: readonly string[]): number {
	const at = question.findIndex((line) => /\?\s*$/.test(line));
	return at >= 0 ? at : question.length - 1;
}

/**
 * The numbered menu at the foot of the agent's screen (after its last rule) that the agent waits
 * on: a permission prompt, a question. The agent marks the option it has selected (❯, codex ›);
 * a numbered list in its reply marks none, and is no menu. A line indented under an option is
 * that option's description.
 */
export function agentMenu(lines: readonly string[]): AgentMenu | null {
	let from = 0;
	lines.forEach((line, i) => {
		if (/^[─═]{8,}/.test(line.trim())) from = i + 1;
	});
	const region = lines.slice(from);
	const options: ChoiceOption[] = [];
	let first = -1;
	let under: { option: ChoiceOption; indent: number } | null = null;
	let marked = false;
	region.forEach((raw, i) => {
		const line = raw.replace(/\s+$/, '');
		const m = /^(\s*([❯›])?\s*(\d+)\.\s+)(\S.*)$/u.exec(line);
		if (m) {
			const split = /\s{2,}/.exec(m[4]);
			const label = (split ? m[4].slice(0, split.index) : m[4]).replace(/[✔✓]\s*$/u, '').trim();
			const option = { n: Number(m[3]), label, desc: split ? m[4].slice(split.index).trim() : '', selected: m[2] !== undefined };
			if (first < 0) first = i;
			options.push(option);
			marked ||= option.selected;
			under = option.desc ? null : { option, indent: m[1].length };
			return;
		}
		const indent = line.length - line.trimStart().length;
		if (under && line.trim() && indent >= under.indent) under.option.desc = line.trim();
		under = null;
	});
	if (options.length < 2) return listMenu(region);
	if (!marked) return null;
	const question = askingLines(region, first);
	return { title: question[0] ?? '', text: question.slice(1).join(' '), options, question };
}

/**
 * A menu of claude's whose options carry no numbers: the selected one marked ❯, the others in
 * the same column next to it, and a hint that Enter picks one. Its options are numbered here in
 * their order, which is how the arrow keys reach them.
 */
function listMenu(region: readonly string[]): AgentMenu | null {
	if (!region.some((l) => /\benter to\b/iu.test(l))) return null;
	const at = region.findIndex((l) => /^\s*❯\s+\S/u.test(l));
	if (at < 0) return null;
	// Where the selected option's text starts; the others are indented to it.
	const column = region[at].length - region[at].replace(/^\s*❯\s+/u, '').length;
	const inColumn = (l: string | undefined) => l !== undefined && l.length - l.trimStart().length === column && /\S/.test(l);
	let first = at;
	while (inColumn(region[first - 1])) first--;
	let last = at;
	while (inColumn(region[last + 1])) last++;
	if (last === first) return null;
	const options = region
		.slice(first, last + 1)
		.map((l, i) => ({ n: i + 1, label: l.replace(/^\s*❯?\s*/u, '').trim(), desc: '', selected: first + i === at }));
	const question = askingLines(region, first);
	return { title: question[0] ?? '', text: question.slice(1).join(' '), options, question };
}

// A label as typed: case, outer white space and trailing punctuation aside.
const labelKey = (text: string) =>
	text
		.trim()
		.toLowerCase()
		.replace(/[\s.,!?;:…]+$/u, '');
const firstWord = (label: string) => /^\p{L}+/u.exec(labelKey(label))?.[0] ?? '';

/**
 * The option of the agent's menu that `text` picks, as a person answers it in words: its number
 * alone, as typed at the terminal, or its label (case and trailing punctuation aside). In a menu
 * of Yes and No, "y" and "yes" pick its first option that says yes, "n" and "no" its first that
 * says no, whatever follows the word ("Yes, proceed (y)"). Any other text picks nothing.
 */
export function menuOptionFor(menu: ChoiceDialog | null, text: string): ChoiceOption | null {
	if (!menu) return null;
	const typed = text.trim();
	if (/^\d+$/.test(typed)) return menu.options.find((o) => o.n === Number(typed)) ?? null;
	const key = labelKey(typed);
	if (!key) return null;
	const byLabel = menu.options.find((o) => labelKey(o.label) === key);
	if (byLabel) return byLabel;
	const yes = menu.options.find((o) => firstWord(o.label) === 'yes');
	const no = menu.options.find((o) => firstWord(o.label) === 'no');
	if (!yes || !no) return null;
	return key === 'y' || key === 'yes' ? yes : key === 'n' || key === 'no' ? no : null;
}

/** The keys that move the agent's menu from its selected option to `option`, and Enter after. */
export function choiceKeys(dialog: ChoiceDialog, option: ChoiceOption): string {
	const from = (dialog.options.find((o) => o.selected) ?? dialog.options[0]).n;
	const steps = option.n - from;
	return (steps > 0 ? '\x1b[B' : '\x1b[A').repeat(Math.abs(steps));
}

// The row an agent takes input in starts with its prompt mark at the left edge (claude ❯, codex
// ›); below it stand only the agent's status lines.
const INPUT_MARK = /^[❯›](?:\s|$)/u;
const OPTION_ROW = /^[❯›]\s*\d+\.\s/u;
const STATUS_ROWS = 3;

/** Where the agent's input row is on its screen, or -1 while it shows none (a panel or menu in its place). */
export function inputRow(screen: readonly string[]): number {
	let below = 0;
	for (let i = screen.length - 1; i >= 0; i--) {
		const line = screen[i];
		if (!line.trim()) continue;
		if (INPUT_MARK.test(line) && !OPTION_ROW.test(line)) return i;
		if (++below > STATUS_ROWS) return -1;
	}
	return -1;
}

/**
 * Whether `cmd`, typed as a command from the composer when the screen showed `before`, is done
 * and asks nothing: the agent is back at its input row, which no longer holds the command, and
 * what the command brought up above it is neither a menu nor a panel that names its keys.
 */
export function commandDone(screen: readonly string[], cmd: string, before: readonly string[]): boolean {
	const row = inputRow(screen);
	if (row < 0 || screen[row].includes(cmd)) return false;
	const brought = newScreenLines(before, screen.slice(0, row));
	return agentMenu(brought) === null && !brought.some(isKeyHint);
}

export function cleanDialogLines(lines: readonly string[]): string[] {
	return lines
		.filter((line) => !/^[\s─═╭╮╰╯│┃┆┇╎╏-]*$/u.test(line))
		.map((line) => line.replace(/^[\s│┃]+|[\s│┃]+$/gu, ''))
		.filter(Boolean);
}

export type KeyValueRow = { label: string; value: string };

export function parseKeyValueDialog(lines: readonly string[]): KeyValueRow[] | null {
	const present = lines.map((l) => l.trim()).filter(Boolean);
	const rows: KeyValueRow[] = [];
	for (const line of present) {
		const m = /^([^:]{2,28}):\s+(.+)$/.exec(line);
		if (m && m[1].trim() && m[2].trim()) rows.push({ label: m[1].trim(), value: m[2].trim() });
	}
	if (rows.length < 3 || rows.length < present.length * 0.6) return null;
	return rows;
}
