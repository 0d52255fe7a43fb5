// The user's text for an error of a file operation: the back end's known codes in the page's
// language, any other error text as it came.
import { translate, type TextKey } from '../i18n/i18n.svelte';

const EXACT: Record<string, TextKey> = {
	exists: 'errExists',
	'outside-workspace': 'errOutsideWorkspace',
	'dangling-symlink': 'errDanglingSymlink',
	'not-regular': 'errSpecialFile',
	'name-exhausted': 'errNameExhausted',
	'read-only': 'errReadOnly',
	'read-only-folder': 'errReadOnlyFolder',
	'name-not-utf8': 'errNameNotUtf8'
};

const TRASH_FAILED = 'trash-failed:';
/** A save in place that failed and could not put the old text back: the copy's path follows. */
const INCOMPLETE_SAVE = 'incomplete-save:';

export function errorText(error: string): string {
	const key = Object.hasOwn(EXACT, error) ? EXACT[error] : undefined;
	if (key) return translate(key);
	if (error.includes('copy-limit')) return translate('errCopyLimit');
	if (error.startsWith(INCOMPLETE_SAVE)) return translate('errIncompleteSave', { copy: error.slice(INCOMPLETE_SAVE.length) });
	if (error.startsWith(TRASH_FAILED)) {
		const reason = error.slice(TRASH_FAILED.length).trim();
		return translate('trashFailed', { reason: reason || '—' });
	}
	return error;
}
