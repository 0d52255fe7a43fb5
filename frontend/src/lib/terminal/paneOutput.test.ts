import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { BridgeChannel } from '../ipc/bridge';
import { CARRY_FLUSH_MS } from './colourStream';
import { HOLD_LIMIT_MS } from './outputHold';
import { PaneOutput } from './paneOutput';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const E = '\x1b';

/** A pane's output path into a fake emulator that parses each write when `parse` is called. */
function pane(opts: { holding?: boolean; codex?: boolean } = {}) {
	const written: string[] = [];
	const unparsed: (() => void)[] = [];
	const calls: string[] = [];
	const ch = { onmessage: () => {}, pause: () => calls.push('pause'), resume: () => calls.push('resume') } as BridgeChannel;
	const out = new PaneOutput({ holding: opts.holding ?? false, codex: () => opts.codex ?? false, channel: () => ch });
	out.open({
		write: (data, done) => {
			written.push(data);
			unparsed.push(done);
		}
	});
	out.setChannel(ch);
	const parse = () => unparsed.splice(0).forEach((done) => done());
	return { out, written, parse, calls };
}

test('a restored pane shows nothing until released, then everything in order, and keeps it as history', () => {
	const { out, written } = pane({ holding: true });
	out.push('$ ', 2);
	out.push('ls\r\n', 4);
	expect(written).toEqual([]);
	out.release();
	out.push('a b\r\n', 5);
	expect(written).toEqual(['$ ', 'ls\r\n', 'a b\r\n']);
	expect(out.history.text).toBe('$ ls\r\na b\r\n');
});

test('a restored pane whose history never comes shows its output after the hold limit', () => {
	const { out, written } = pane({ holding: true });
	out.push('$ ', 2);
	vi.advanceTimersByTime(HOLD_LIMIT_MS);
	expect(written).toEqual(['$ ']);
});

test('a codex pane carries a cut colour sequence, and the end of its shell forgets it and lets held output out', () => {
	const { out, written } = pane({ holding: true, codex: true });
	out.push(`done ${E}[48`, 8);
	out.end();
	vi.advanceTimersByTime(CARRY_FLUSH_MS);
	expect(written).toEqual(['done ']);
});

test('a reader holds later output until the emulator parsed what it had, and letting go writes it', async () => {
	const { out, written, parse } = pane();
	out.push('one', 3);
	const settled = out.settle();
	out.push('two', 3);
	expect(written).toEqual(['one']);
	parse();
	const release = await settled;
	expect(written).toEqual(['one']);
	release();
	expect(written).toEqual(['one', 'two']);
	const again = out.settle();
	out.push('three', 5);
	out.letGo();
	expect(written).toEqual(['one', 'two', 'three']);
	parse();
	(await again)();
	out.push('four', 4);
	expect(written.at(-1)).toBe('four');
});

test('a dropped pane forgets what is held', () => {
	const { out, written } = pane({ holding: true });
	out.push('$ ', 2);
	out.drop();
	out.release();
	vi.advanceTimersByTime(HOLD_LIMIT_MS);
	expect(written).toEqual([]);
});
