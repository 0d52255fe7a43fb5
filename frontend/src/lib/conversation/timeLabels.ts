// Day and time labels of the conversation, in the web view's locale.
export function dayLabel(at: string | null, today: string, now = new Date()): string {
	const d = at ? new Date(at) : null;
	if (!d || Number.isNaN(d.getTime())) return '';
	if (d.toDateString() === now.toDateString()) return today;
	return d.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
}

export function timeLabel(at: string | null): string {
	const d = at ? new Date(at) : null;
	if (!d || Number.isNaN(d.getTime())) return '';
	return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}
