import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { CARRY_FLUSH_MS, ColourStream } from './colourStream';
import { OutputCapture } from './outputCapture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const E = '\x1b';

function stream() {
	const flushed: string[] = [];
	return { s: new ColourStream((t) => flushed.push(t)), flushed };
}

test('held characters are written after 50 ms without output', () => {
	const { s, flushed } = stream();
	expect(s.push(`prompt ${E}[48`)).toBe('prompt ');
	vi.advanceTimersByTime(CARRY_FLUSH_MS - 1);
	expect(flushed).toEqual([]);
	vi.advanceTimersByTime(1);
	expect(flushed).toEqual([`${E}[48`]);
	expect(s.carry).toBe('');
});

test('output within 50 ms completes the sequence and nothing is flushed on its own', () => {
	const { s, flushed } = stream();
	s.push(`${E}[48;2;30`);
	vi.advanceTimersByTime(40);
	expect(s.push(';30;30mx')).toBe(`${E}[49;97mx`);
	vi.advanceTimersByTime(200);
	expect(flushed).toEqual([]);
});

test('the end of the shell drops what is held', () => {
	const { s, flushed } = stream();
	s.push(`a${E}`);
	s.drop();
	vi.advanceTimersByTime(200);
	expect(flushed).toEqual([]);
	expect(s.carry).toBe('');
});

test('the captured history stays within its limit across many pieces', () => {
	const h = new OutputCapture();
	const line = 'z'.repeat(99) + '\n';
	for (let i = 0; i < 10_000; i++) h.append(line);
	expect(h.text.length).toBeLessThanOrEqual(240_000);
	expect(h.text.length).toBeGreaterThan(239_000);
	expect(h.text.startsWith('z')).toBe(true);
	h.text = 'restored';
	h.append(` more${E}[5n`);
	expect(h.text).toBe('restored more');
});
