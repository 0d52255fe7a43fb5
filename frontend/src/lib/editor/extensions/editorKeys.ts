// The editor's key bindings. Ctrl+Enter belongs to the page (it starts an agent), so the default
// binding that inserts a blank line there is left out.
import { closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, historyKeymap, indentLess, indentMore } from '@codemirror/commands';
import { foldKeymap } from '@codemirror/language';
import { searchKeymap } from '@codemirror/search';
import type { Extension } from '@codemirror/state';
import { keymap, type KeyBinding } from '@codemirror/view';

const PAGE_KEYS = new Set(['Mod-Enter']);

export function editorKeys(): Extension {
	const defaults: readonly KeyBinding[] = defaultKeymap.filter((b) => !PAGE_KEYS.has(b.key ?? ''));
	return keymap.of([
		...closeBracketsKeymap,
		...defaults,
		...searchKeymap,
		...historyKeymap,
		...foldKeymap,
		...completionKeymap,
		{ key: 'Tab', run: indentMore, shift: indentLess }
	]);
}
