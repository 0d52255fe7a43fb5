// The time stamp of restored sessions, in one form whatever the interface language:
// "14 Dec 2026, 09:05".
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function formatStamp(ms: number, now = Date.now()): string {
	const d = new Date(ms === 0 ? now : ms);
	const two = (n: number) => String(n).padStart(2, '0');
	return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}
