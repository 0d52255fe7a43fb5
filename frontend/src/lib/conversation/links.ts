// Web links of the conversation open in the user's browser, never inside the page; a refused or
// failed address simply does not open.
import { invoke } from '../ipc/invoke';

export function openLink(event: Event, url: string): void {
	event.preventDefault();
	invoke('open_url', { url }).catch(() => {});
}

export function copyText(text: string): void {
	invoke('clipboard_copy', { text }).catch(() => {});
}
