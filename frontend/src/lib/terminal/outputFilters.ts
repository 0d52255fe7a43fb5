// Pure text functions over terminal output: the codex colour fix, the removal of terminal queries
// and mode switches from stored output, and the captured-history buffer with its size limit.

const ESC = '\x1b';

/** The codex agent's sequences that the colour fix rewrites, in the order they are tried. */
export const CODEX_SEQUENCES: readonly { from: string; to: string }[] = [
	// A dark grey (30, 30, 30) background becomes the default one, with bright white text.
	{ from: `${ESC}[39;48;2;30;30;30m`, to: `${ESC}[49;97m` },
	{ from: `${ESC}[48;2;30;30;30m`, to: `${ESC}[49;97m` },
	// The prompt marker "›" drawn bright white.
	{ from: `${ESC}[1m${ESC}[2m› ${ESC}[22m${ESC}[22m`, to: `${ESC}[1m${ESC}[2m${ESC}[97m› ${ESC}[22m${ESC}[22m` }
];

/** Replaces every codex sequence (A, then B, then C) by its replacement. */
export function replaceCodexSequences(text: string): string {
	if (!text.includes(ESC)) return text;
	let out = text;
	for (const { from, to } of CODEX_SEQUENCES) out = out.split(from).join(to);
	return out;
}

/** Length of the longest proper beginning of a codex sequence that `text` ends with; 0 for none. */
export function partialSequenceLength(text: string): number {
	let best = 0;
	for (const { from } of CODEX_SEQUENCES) {
		for (let n = Math.min(from.length - 1, text.length); n > best; n--) {
			if (text.endsWith(from.slice(0, n))) {
				best = n;
				break;
			}
		}
	}
	return best;
}

/**
 * The colour fix of one output piece: the carry of the previous piece goes in front, and an ending
 * that may begin a codex sequence is held back as the new carry.
 */
export function colourFix(carry: string, piece: string): { text: string; carry: string } {
	const whole = carry + piece;
	// Every sequence starts with ESC: without one in the last few characters nothing is held back.
	const tail = whole.lastIndexOf(ESC);
	const held = tail < 0 || whole.length - tail >= 40 ? 0 : partialSequenceLength(whole);
	const text = held > 0 ? whole.slice(0, whole.length - held) : whole;
	return { text: replaceCodexSequences(text), carry: held > 0 ? whole.slice(whole.length - held) : '' };
}

// Colour queries and answers; status requests; cursor position reports; device attributes;
// capability and setting requests.
const QUERY =
	// eslint-disable-next-line no-control-regex
	/\x1b\][0-9]+;(?:\?|rgb:[0-9A-Fa-f/]*)(?:\x07|\x1b\\)|\x1b\[\??[0-9]*n|\x1b\[[0-9]+;[0-9]+R|\x1b\[[>=?]?[0-9;]*c|\x1bP(?:\+q|\$q)[^\x1b]*\x1b\\/g;

/** Removes the terminal queries and their answers, which must not be replayed into a terminal. */
export function queryFilter(text: string): string {
	return text.includes(ESC) ? text.replace(QUERY, '') : text;
}

/** Private modes that a replayed history must not switch (screens, mouse, cursor, paste, sync). */
export const REMOVED_MODES: ReadonlySet<string> = new Set([
	'1',
	'7',
	'25',
	'47',
	'1000',
	'1001',
	'1002',
	'1003',
	'1004',
	'1005',
	'1006',
	'1015',
	'1016',
	'1047',
	'1048',
	'1049',
	'2004',
	'2026',
	'2031'
]);

// eslint-disable-next-line no-control-regex
const MODE_SWITCH = /\x1b\[\?([0-9;]*)([hl])/g;

/** Drops the removed modes from every private-mode switch, and a switch left with none. */
export function modeFilter(text: string): string {
	if (!text.includes(`${ESC}[?`)) return text;
	return text.replace(MODE_SWITCH, (_whole, list: string, final: string) => {
		const kept = list.split(';').filter((n) => n !== '' && !REMOVED_MODES.has(n));
		return kept.length === 0 ? '' : `${ESC}[?${kept.join(';')}${final}`;
	});
}

/** Written after replayed text, so the replay leaves the terminal in its plain state. */
export const RESET_TAIL = [
	'[?1049l',
	'[?1000l',
	'[?1002l',
	'[?1003l',
	'[?1004l',
	'[?1006l',
	'[?2004l',
	'[?2026l',
	'[?2031l',
	'[?25h',
	'[?7h',
	'[r',
	'[0m'
]
	.map((s) => ESC + s)
	.join('');

export const HISTORY_LIMIT = 240_000;
const CUT_LOOKAHEAD = 8_000;

/**
 * Cuts a history that passed the limit: after the first line feed within 8,000 characters of the
 * cut point, else from the first ESC there, else at the cut point, so a line or an escape sequence
 * is not cut in half where that can be helped.
 */
export function trimHistory(text: string, limit = HISTORY_LIMIT): string {
	if (text.length <= limit) return text;
	const cut = text.length - limit;
	const lf = text.indexOf('\n', cut);
	if (lf >= 0 && lf - cut <= CUT_LOOKAHEAD) return text.slice(lf + 1);
	const esc = text.indexOf(ESC, cut);
	if (esc >= 0 && esc - cut <= CUT_LOOKAHEAD) return text.slice(esc);
	return text.slice(cut);
}

/** Appends output to a history: queries removed, then trimmed to the limit. */
export function capture(history: string, text: string): string {
	return trimHistory(history + queryFilter(text));
}

// Controls that make a stored text need the off-screen terminal: all C0 but tab and line feed.
// eslint-disable-next-line no-control-regex
const REPLAY_CONTROL = /[\x00-\x08\x0b-\x1f\x7f]/;

export function hasReplayControls(text: string): boolean {
	return REPLAY_CONTROL.test(text);
}

/** The stored text made safe to replay: queries and mode switches out, codex colours fixed. */
export function cleanForReplay(text: string, agent: string | null): string {
	const cleaned = modeFilter(queryFilter(text));
	return agent === 'codex' ? replaceCodexSequences(cleaned) : cleaned;
}

/** Every line end (LF or CR LF) as CR LF, for writing plain text into a terminal. */
export function toCrLf(text: string): string {
	return text.replace(/\r?\n/g, '\r\n');
}
