// Web links of the conversation open in the user's browser, never inside the page; a refused or
// failed address does not open, and why goes to the page's log.
import { invoke } from '../ipc/invoke';
import { reportError } from '../log/log';

export function openLink(event: Event, url: string): void {
	event.preventDefault();
	invoke('open_url', { url }).catch((e) => reportError('open link', e));
}

export function copyText(text: string): void {
	invoke('clipboard_copy', { text }).catch((e) => reportError('copy', e));
}
