// Why a release run could not start, in a sentence of the page's language: the back end answers
// a start it refuses with a short code, which the panel shows beside this sentence, never alone.
import { translate, type TextKey } from '../i18n/i18n.svelte';

const REASONS: Record<string, TextKey> = {
	'release-already-running': 'shipWhyRunning',
	'release-plan-changed': 'shipWhyPlanChanged',
	'release-not-ready': 'shipWhyNotReady',
	'release-version-changed': 'shipWhyVersionChanged',
	'release-preview-needs-recovery': 'shipWhyPreviewsLeft',
	'invalid-release-contract': 'shipWhyInvalidContract',
	'missing-release-contract': 'shipWhyNoContract',
	'missing-verify-command': 'shipWhyNoCheckCommand',
	'unknown-release-command': 'shipWhyUnknownProgram',
	'invalid-release-command': 'shipWhyInvalidCommand',
	'unsafe-release-command': 'shipWhyUnsafeArgument',
	'missing-release-cwd': 'shipWhyMissingFolder',
	'invalid-release-staging': 'shipWhyStagingLinks',
	'unsafe-release-staging-link': 'shipWhyStagingLinks',
	'release-run-lock': 'shipWhyRunTable',
	'invalid-release-run-state': 'shipWhyRunRecord',
	'unsafe-release-run-state': 'shipWhyRunRecord'
};

/** A code the page knows gets its sentence; a back-end sentence stands as it is; any other code is named in one. */
export function startFailureReason(error: unknown): string {
	const text = String(error);
	const key = Object.hasOwn(REASONS, text) ? REASONS[text] : undefined;
	if (key) return translate(key);
	if (/\s/.test(text) && /[.!?]$/.test(text)) return text;
	return translate('shipWhyOther', { code: text });
}
