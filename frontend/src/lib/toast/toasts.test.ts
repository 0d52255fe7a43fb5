import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { showAttentionToast, showToast, toasts } from './toasts.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
	toasts.dispose();
	vi.useRealTimers();
});

test('the page-wide helpers build neutral and attention toasts', () => {
	const neutral = showToast('Path copied');
	const attention = showAttentionToast('Operation failed: exists');
	const long = showAttentionToast('Could not restore', 15000);
	expect([neutral.tone, neutral.holdMs]).toEqual(['neutral', 5000]);
	expect([attention.tone, attention.holdMs]).toEqual(['attention', 8000]);
	expect(long.holdMs).toBe(15000);
	expect(toasts.current?.message).toBe('Path copied');
	expect(toasts.flipped).toBe(true);
	expect(toasts.waiting.map((t) => t.message)).toEqual(['Operation failed: exists', 'Could not restore']);
	toasts.dismiss();
	expect(toasts.flipped).toBe(false);
});
