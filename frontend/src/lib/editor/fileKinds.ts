// What opening a file means, by its extension: a preview, the desktop's default application, or
// text for the editor.

export type PreviewKind = 'image' | 'pdf' | 'video' | 'audio';
export type FileKind = PreviewKind | 'external' | 'text';

const KINDS: Record<string, FileKind> = {};
const add = (kind: FileKind, exts: string) => exts.split(' ').forEach((e) => (KINDS[e] = kind));
add('image', 'png jpg jpeg gif webp bmp avif ico');
add('pdf', 'pdf');
add('video', 'mp4 m4v mov webm');
add('audio', 'mp3 wav m4a');
add('external', 'xlsx xls xlsm numbers ods docx doc pages odt rtf');

/** The lower-cased text after the last "." of a name; none when that dot is its first or last character. */
export function extensionOf(name: string): string | null {
	const dot = name.lastIndexOf('.');
	if (dot <= 0 || dot === name.length - 1) return null;
	return name.slice(dot + 1).toLowerCase();
}

export const fileName = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

export function fileKind(path: string): FileKind {
	const ext = extensionOf(fileName(path));
	return ext !== null && Object.hasOwn(KINDS, ext) ? KINDS[ext] : 'text';
}

export const isPreviewKind = (kind: FileKind): kind is PreviewKind =>
	kind === 'image' || kind === 'pdf' || kind === 'video' || kind === 'audio';
