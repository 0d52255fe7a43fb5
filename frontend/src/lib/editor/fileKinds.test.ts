import { expect, test } from 'vitest';
import { extensionOf, fileKind } from './fileKinds';

test.each([
	{ path: '/p/a.png', want: 'image' },
	{ path: '/p/IMG.JPEG', want: 'image' },
	{ path: '/p/icon.ico', want: 'image' },
	{ path: '/p/pic.avif', want: 'image' },
	{ path: '/p/doc.pdf', want: 'pdf' },
	{ path: '/p/clip.M4V', want: 'video' },
	{ path: '/p/clip.mov', want: 'video' },
	{ path: '/p/clip.webm', want: 'video' },
	{ path: '/p/song.m4a', want: 'audio' },
	{ path: '/p/song.wav', want: 'audio' },
	{ path: '/p/Report.DOCX', want: 'external' },
	{ path: '/p/sheet.numbers', want: 'external' },
	{ path: '/p/notes.rtf', want: 'external' },
	{ path: '/p/.env', want: 'text' },
	{ path: '/p/name.', want: 'text' },
	{ path: '/p/Makefile', want: 'text' },
	{ path: '/p/main.ts', want: 'text' },
	{ path: '/p/archive.tar.gz', want: 'text' },
	// Only the file name counts: a dot in a folder name gives no extension.
	{ path: '/p/v1.png/README', want: 'text' },
	{ path: '/p/constructor', want: 'text' },
	{ path: '/p/x.constructor', want: 'text' }
])('$path is $want', ({ path, want }) => expect(fileKind(path)).toBe(want));

test.each([
	{ name: '.env', want: null },
	{ name: 'a.', want: null },
	{ name: 'a.B', want: 'b' },
	{ name: '.x.y', want: 'y' }
])('extension of $name', ({ name, want }) => expect(extensionOf(name)).toBe(want));
