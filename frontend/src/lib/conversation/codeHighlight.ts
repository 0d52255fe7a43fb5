// Colours the code blocks of a conversation with the editor's own grammars. Plain lines show at
// once; the coloured ones replace them when the grammar has loaded. Colouring produces text
// pieces with class names only, never markup: the editor's own mapping of tags to the theme's
// "tok-" classes, so a block reads in the colours the editor gives the same code.
import { LanguageDescription } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { highlightTree } from '@lezer/highlight';
import { syntaxClasses } from '../editor/extensions/syntaxColours';

export type CodePiece = { text: string; cls: string };
export type CodeLine = CodePiece[];

/** Longer code stays plain: colouring it would cost more than it helps. */
export const HIGHLIGHT_LIMIT = 40_000;

export function plainCodeLines(text: string): CodeLine[] {
	return text.split('\n').map((line) => (line ? [{ text: line, cls: '' }] : []));
}

const found = new Map<string, LanguageDescription | null>();
export function findCodeLanguage(name: string): LanguageDescription | null {
	const key = name.toLowerCase();
	const cached = found.get(key);
	if (cached !== undefined) return cached;
	let lang: LanguageDescription | null = null;
	if (key) {
		lang = key.includes('.')
			? LanguageDescription.matchFilename(languages, key.slice(key.lastIndexOf('/') + 1))
			: LanguageDescription.matchLanguageName(languages, key, true);
	}
	found.set(key, lang);
	return lang;
}

// Coloured lines of code blocks already seen, so a block scrolled out of a long conversation
// and back in is drawn coloured at once instead of parsed again and drawn twice.
const COLOURED_KEPT = 400;
const coloured = new Map<string, CodeLine[]>();
const colouredKey = (text: string, langName: string) => `${langName.toLowerCase()}\u0000${text}`;

/** The coloured lines of a block coloured before, if any. */
export function colouredBefore(text: string, langName: string): CodeLine[] | undefined {
	return coloured.get(colouredKey(text, langName));
}

export async function highlightSnippet(text: string, langName: string): Promise<CodeLine[] | null> {
	const lines = await colour(text, langName);
	if (lines) {
		const key = colouredKey(text, langName);
		coloured.delete(key);
		coloured.set(key, lines);
		if (coloured.size > COLOURED_KEPT) coloured.delete(coloured.keys().next().value as string);
	}
	return lines;
}

async function colour(text: string, langName: string): Promise<CodeLine[] | null> {
	if (!text || text.length > HIGHLIGHT_LIMIT) return null;
	try {
		const desc = findCodeLanguage(langName);
		if (!desc) return null;
		const support = await desc.load();
		const tree = support.language.parser.parse(text);
		const lines: CodeLine[] = [[]];
		const emit = (from: number, to: number, cls: string) => {
			const parts = text.slice(from, to).split('\n');
			parts.forEach((part, i) => {
				if (i > 0) lines.push([]);
				if (part) lines[lines.length - 1].push({ text: part, cls });
			});
		};
		let at = 0;
		highlightTree(tree, syntaxClasses, (from, to, classes) => {
			if (from > at) emit(at, from, '');
			emit(from, to, classes);
			at = to;
		});
		if (at < text.length) emit(at, text.length, '');
		return lines;
	} catch {
		// A language whose support did not load, or a parser that threw, leaves the block plain:
		// the code reads the same uncoloured.
		return null;
	}
}
