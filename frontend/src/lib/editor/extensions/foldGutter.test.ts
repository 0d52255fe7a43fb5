import { foldEffect, foldService } from '@codemirror/language';
import { EditorState, type Extension } from '@codemirror/state';
import { describe, expect, test } from 'vitest';
import { languageFor } from '../languages';
import { foldGutter, mayFold } from './foldGutter';

const doc = 'function f() {\n  return 1;\n}\n';

describe('whether a document may fold, which decides if its gutter looks at its lines', async () => {
	const typescript = await languageFor('a.ts')!.load();
	// Each case: the document's extensions beside the gutter, and a fold made in it or not.
	test.each([
		{ name: 'no grammar (a very large file coloured by its window)', extensions: [] as Extension, fold: false, may: false },
		{ name: 'a grammar', extensions: typescript, fold: false, may: true },
		{ name: 'a fold service', extensions: foldService.of(() => null), fold: false, may: true },
		{ name: 'a fold made, no grammar', extensions: [] as Extension, fold: true, may: true }
	])('$name', ({ extensions, fold, may }) => {
		let state = EditorState.create({ doc, extensions: [foldGutter(), extensions] });
		if (fold) state = state.update({ effects: foldEffect.of({ from: 14, to: 27 }) }).state;
		expect(mayFold(state)).toBe(may);
	});
});
