// Why a file did not open, as the user reads it. Three codes of the file-reading commands have
// texts of their own; the file operations' codes (a special file, a link without a target, a
// name that is not UTF-8) read as everywhere else; any other error string is shown as it arrived.
import { translate } from '../i18n/i18n.svelte';
import { errorText } from './errorText';

const MIB = 1048576;

export function openErrorReason(error: string): string {
	const tooLarge = /^too-large:(\d+)$/.exec(error);
	if (tooLarge) return translate('tooLarge', { mb: (Number(tooLarge[1]) / MIB).toFixed(1) });
	if (error === 'binary') return translate('binaryFile');
	if (error === 'not-utf8') return translate('notUtf8');
	return errorText(error);
}
