// The user's text for an error of a file operation: the back end's known codes in the page's
// language, any other error text as it came.
import { translate, type TextKey } from '../i18n/i18n.svelte';

const EXACT: Record<string, TextKey> = {
	exists: 'errExists',
	'outside-workspace': 'errOutsideWorkspace',
	'dangling-symlink': 'errDanglingSymlink',
	'not-regular': 'errSpecialFile',
	'name-exhausted': 'errNameExhausted'
};

const TRASH_FAILED = 'trash-failed:';

export function errorText(error: string): string {
	const key = Object.hasOwn(EXACT, error) ? EXACT[error] : undefined;
	if (key) return translate(key);
	if (error.includes('copy-limit')) return translate('errCopyLimit');
	if (error.startsWith(TRASH_FAILED)) {
		const reason = error.slice(TRASH_FAILED.length).trim();
		return translate('trashFailed', { reason: reason || '—' });
	}
	return error;
}
