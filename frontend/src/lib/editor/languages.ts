// The language of a file by its name, from CodeMirror's language list; each grammar is its own
// chunk, loaded the first time a file needs it.
import { LanguageDescription } from '@codemirror/language';
import { languages } from '@codemirror/language-data';

export function languageFor(path: string): LanguageDescription | null {
	return LanguageDescription.matchFilename(languages, path.slice(path.lastIndexOf('/') + 1));
}
