import { afterEach, expect, test } from 'vitest';
import { setLang } from '../i18n/i18n.svelte';
import { openErrorReason } from './openError';

afterEach(() => setLang('en'));

test.each([
	{ error: 'too-large:13631488', want: 'File is too large (13.0 MB) to open in the editor.' },
	{ error: 'too-large:1572864', want: 'File is too large (1.5 MB) to open in the editor.' },
	{ error: 'binary', want: 'Binary file — cannot be opened in the editor.' },
	{ error: 'not-utf8', want: 'File is not valid UTF-8 — cannot be opened.' },
	// The codes of the file operations read as they do everywhere: what the tree may hold besides
	// text files (a FIFO, a socket, a link into nothing or into a loop), and a name not in UTF-8.
	{ error: 'not-regular', want: 'only regular files can be read or copied' },
	{ error: 'dangling-symlink', want: 'the symbolic link has no valid target' },
	{ error: 'name-not-utf8', want: 'Kivo cannot use names that are not valid UTF-8' },
	// A size that is no number is no known code: shown as it came.
	{ error: 'too-large:lots', want: 'too-large:lots' },
	{ error: 'Permission denied (os error 13)', want: 'Permission denied (os error 13)' }
])('$error', ({ error, want }) => expect(openErrorReason(error)).toBe(want));

test('in Czech', () => {
	setLang('cs');
	expect(openErrorReason('too-large:13631488')).toBe('Soubor je příliš velký (13.0 MB) na otevření v editoru.');
	expect(openErrorReason('not-regular')).toBe('číst a kopírovat lze jen běžné soubory');
	expect(openErrorReason('name-not-utf8')).toBe('Kivo neumí pracovat s názvy, které nejsou platné UTF-8');
});
