// The editor's own extensions by name, for the editor benchmark: a bare view built with some of
// them tells what each costs a typed key. The list follows what a code document is made of (its
// mode's gutters and active line, the input helpers, the colours of a large file by its window).
import { autocompletion, closeBrackets } from '@codemirror/autocomplete';
import { history } from '@codemirror/commands';
import { bracketMatching, foldGutter as libraryFoldGutter, indentOnInput, indentUnit } from '@codemirror/language';
import { highlightSelectionMatches } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import {
	drawSelection,
	dropCursor,
	highlightActiveLine,
	highlightActiveLineGutter,
	highlightSpecialChars,
	lineNumbers,
	tooltips
} from '@codemirror/view';
import { caretInText } from '../../editor/extensions/caretInText';
import { changeListener } from '../../editor/extensions/changeListener';
import { editorKeys } from '../../editor/extensions/editorKeys';
import { editorTheme } from '../../editor/extensions/editorTheme';
import { foldGutter } from '../../editor/extensions/foldGutter';
import { codeMode } from '../../editor/extensions/modes';
import { syntaxColours, syntaxStyle } from '../../editor/extensions/syntaxColours';
import { windowHighlight } from '../../editor/extensions/windowHighlight';
import { languageFor } from '../../editor/languages';

const ADD_ONS = {
	// A code document's mode whole, and its parts one by one.
	codeMode,
	lineNumbers,
	activeLineGutter: highlightActiveLineGutter,
	foldGutter,
	// The library's own, which asks every line in view after each key whether it folds.
	libraryFoldGutter,
	activeLine: highlightActiveLine,
	specialChars: highlightSpecialChars,
	history,
	drawSelection,
	caretInText,
	dropCursor,
	multipleSelections: () => EditorState.allowMultipleSelections.of(true),
	indentOnInput,
	bracketMatching,
	closeBrackets,
	autocompletion,
	tooltips: () => tooltips({ tooltipSpace: (view) => view.dom.getBoundingClientRect() }),
	selectionMatches: highlightSelectionMatches,
	keys: editorKeys,
	theme: editorTheme,
	syntaxColours,
	indentUnit: () => indentUnit.of('  '),
	changeListener: () => changeListener(() => {}),
	// A TypeScript file's grammar, as a document under the large-file line has it (coloured by
	// syntaxColours).
	language: async () => (await languageFor('x.ts')!.load()) as Extension,
	// A TypeScript file's colours as a document over the large-file line has them.
	windowHighlight: async () => windowHighlight((await languageFor('x.ts')!.load()).language.parser, syntaxStyle)
} satisfies Record<string, () => Extension | Promise<Extension>>;

export type AddOnName = keyof typeof ADD_ONS;

export const addOnNames = Object.keys(ADD_ONS) as AddOnName[];

/** What a large code document is built with: the mode whole, the rest one by one. */
export const largeDocumentAddOns = addOnNames.filter(
	(n) => !['lineNumbers', 'activeLineGutter', 'foldGutter', 'libraryFoldGutter', 'activeLine', 'language'].includes(n)
);

/** What a code document under the large-file line is built with: its grammar in place of the window's colours. */
export const codeDocumentAddOns = addOnNames.filter(
	(n) => !['lineNumbers', 'activeLineGutter', 'foldGutter', 'libraryFoldGutter', 'activeLine', 'windowHighlight'].includes(n)
);

export function addOn(name: AddOnName): Extension | Promise<Extension> {
	const make = ADD_ONS[name];
	if (!make) throw new Error(`no editor add-on named ${name}`);
	return make();
}
