import { EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { expect, test } from 'vitest';
import { editorTheme } from './editorTheme';
import { codeMode, noteMode } from './modes';
import { syntaxColours } from './syntaxColours';

// The page keeps every style module a view mounts, so documents opened one after another must
// bring the same modules, not new copies of the same rules.
test.each([
	{ name: 'the editor theme', make: editorTheme },
	{ name: 'a code document', make: codeMode },
	{ name: 'a note', make: noteMode },
	{ name: 'the syntax colours', make: syntaxColours }
])('$name: a second document brings no style sheet of its own', ({ make }: { make: () => Extension }) => {
	const modules = () => EditorState.create({ extensions: make() }).facet(EditorView.styleModule);
	const first = modules();
	const second = modules();
	expect(second.length).toBe(first.length);
	second.forEach((m, i) => expect(m).toBe(first[i]));
});
