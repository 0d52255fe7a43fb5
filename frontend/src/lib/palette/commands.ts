// The palette's command table, in the order it lists them. Hints are written in the glyph
// notation of the text tables and shown in the platform's notation.
import type { TextKey } from '../i18n/en';
import { keyHint } from '../keys/keyHint';
import type { PaletteCommand } from './results';

export const PALETTE_COMMANDS = [
	{ id: 'open-folder', label: 'cmdAddProject', hint: '⌘O' },
	{ id: 'open-file', label: 'cmdOpenFile', hint: '' },
	{ id: 'save', label: 'cmdSave', hint: '⌘S' },
	{ id: 'new-file', label: 'cmdNewFile', hint: '⌘N' },
	{ id: 'new-note', label: 'noteNew', hint: '' },
	{ id: 'close-tab', label: 'cmdCloseTab', hint: '⌘W' },
	{ id: 'quick-search', label: 'quickSearch', hint: '⇧⌘F' },
	{ id: 'new-terminal', label: 'cmdNewTerminal', hint: '' },
	{ id: 'toggle-sidebar', label: 'cmdToggleSidebar', hint: '⌘B' },
	{ id: 'toggle-terminal', label: 'cmdToggleTerminal', hint: '⌘J' },
	{ id: 'toggle-editor', label: 'cmdToggleEditor', hint: '⌘E' },
	{ id: 'run-grok', label: 'cmdRunGrok', hint: '⌃⏎' },
	{ id: 'run-claude', label: 'cmdRunClaude', hint: '⌘⏎' },
	{ id: 'run-codex', label: 'cmdRunCodex', hint: '⌥⏎' },
	{ id: 'toggle-wrap', label: 'cmdToggleWrap', hint: '' },
	{ id: 'theme-glass', label: 'cmdThemeGlass', hint: '' },
	{ id: 'theme-zenith', label: 'cmdThemeZenith', hint: '' }
] as const satisfies readonly { id: string; label: TextKey; hint: string }[];

export type PaletteCommandId = (typeof PALETTE_COMMANDS)[number]['id'];

/** The table with its labels in the current language. */
export function paletteCommands(translate: (key: TextKey) => string): PaletteCommand[] {
	return PALETTE_COMMANDS.map((c) => ({ id: c.id, label: translate(c.label), hint: keyHint(c.hint) }));
}
