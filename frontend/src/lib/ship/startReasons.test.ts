import { afterEach, expect, test } from 'vitest';
import { setLang } from '../i18n/i18n.svelte';
import { startFailureReason } from './startReasons';

afterEach(() => setLang('en'));

test.each([
	{ lang: 'en' as const, error: 'release-already-running', want: 'Another check or release of this project is still running.' },
	{ lang: 'cs' as const, error: 'release-already-running', want: 'Jiná kontrola nebo vydání tohoto projektu ještě běží.' },
	{ lang: 'en' as const, error: 'missing-verify-command', want: 'kivo.release.json names no command to check a release with.' },
	{ lang: 'cs' as const, error: 'missing-release-cwd', want: 'Pracovní složka kontrolního příkazu neexistuje.' },
	// A sentence of the back end stands as it came.
	{ lang: 'en' as const, error: 'Missing release source: scripts/check.sh.', want: 'Missing release source: scripts/check.sh.' },
	// A code the page does not know is named inside a sentence, never shown alone.
	{ lang: 'en' as const, error: 'release-tool-unavailable:cargo', want: "Kivo's release tools answered “release-tool-unavailable:cargo”." },
	{ lang: 'cs' as const, error: 'toString', want: 'Nástroje vydání v Kivu odpověděly „toString“.' }
])('$lang: $error', ({ lang, error, want }) => {
	setLang(lang);
	expect(startFailureReason(error)).toBe(want);
});
