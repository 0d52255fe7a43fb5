// Shortcut hints are written with the glyphs ⌘ ⌥ ⌃ ⇧ ⏎ in the text tables; on Linux the page's
// ⌘ is Ctrl, ⌥ is Alt, and ⌃⏎ is Ctrl+Shift+Enter because Ctrl+Enter is already ⌘⏎.

const HINT = /([⌃⌥⇧⌘]+)(⏎|Tab|[A-Za-z0-9,.])/g;

function linuxHint(mods: string, key: string): string {
	const enter = key === '⏎';
	const ctrl = mods.includes('⌘') || mods.includes('⌃');
	const shift = mods.includes('⇧') || (enter && mods.includes('⌃') && !mods.includes('⌘'));
	const parts: string[] = [];
	if (ctrl) parts.push('Ctrl');
	if (mods.includes('⌥')) parts.push('Alt');
	if (shift) parts.push('Shift');
	parts.push(enter ? 'Enter' : key.length === 1 ? key.toUpperCase() : key);
	return parts.join('+');
}

/** Rewrites every glyph hint in `text` ("⇧⌘F", "⌃⏎") in Linux notation ("Ctrl+Shift+F"). */
export function keyHint(text: string): string {
	if (!/[⌃⌥⇧⌘]/.test(text)) return text;
	return text.replace(HINT, (_whole, mods: string, key: string) => linuxHint(mods, key));
}
