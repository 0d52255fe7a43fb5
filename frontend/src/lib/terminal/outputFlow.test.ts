import { expect, test, vi } from 'vitest';
import { OutputFlow, type FlowChannel } from './outputFlow';

/** An emulator whose write callbacks run only when the test says so. */
class FakeTerminal {
	written: string[] = [];
	callbacks: (() => void)[] = [];
	write(data: string, done: () => void) {
		this.written.push(data);
		this.callbacks.push(done);
	}
	parse(n = 1) {
		for (const done of this.callbacks.splice(0, n)) done();
	}
}

class FakeChannel implements FlowChannel {
	calls: string[] = [];
	pause() {
		this.calls.push('pause');
	}
	resume() {
		this.calls.push('resume');
	}
}

function setUp() {
	const term = new FakeTerminal();
	const channel = new FakeChannel();
	const flow = new OutputFlow(term, { high: 100, low: 40 });
	flow.setChannel(channel);
	return { term, channel, flow };
}

test('pauses once the pending output passes the high mark, and not before', () => {
	const { channel, flow } = setUp();
	flow.write('x'.repeat(60));
	flow.write('x'.repeat(40));
	expect(flow.pending).toBe(100);
	expect(channel.calls).toEqual([]);
	flow.write('x');
	expect(channel.calls).toEqual(['pause']);
	flow.write('x'.repeat(50));
	expect(channel.calls).toEqual(['pause']);
});

test('resumes when the write callbacks bring it down to the low mark', () => {
	const { term, channel, flow } = setUp();
	for (let i = 0; i < 6; i++) flow.write('x'.repeat(20), 20);
	expect(channel.calls).toEqual(['pause']);
	term.parse(3);
	expect(flow.pending).toBe(60);
	expect(channel.calls).toEqual(['pause']);
	term.parse(1);
	expect(flow.pending).toBe(40);
	expect(channel.calls).toEqual(['pause', 'resume']);
	term.parse(2);
	expect(channel.calls).toEqual(['pause', 'resume']);
	expect(flow.pending).toBe(0);
});

test('every byte is written, in order, whether paused or not', () => {
	const { term, flow } = setUp();
	const pieces = Array.from({ length: 50 }, (_, i) => `${i};`.repeat(7));
	for (const p of pieces) flow.write(p);
	expect(term.written.join('')).toBe(pieces.join(''));
});

test('a paused old channel is resumed when a new one takes over, and the weight is bytes', () => {
	const { term, channel, flow } = setUp();
	flow.write('é', 150);
	expect(channel.calls).toEqual(['pause']);
	const next = new FakeChannel();
	flow.setChannel(next);
	expect(channel.calls).toEqual(['pause', 'resume']);
	// Still above the mark: the new channel waits as well.
	expect(next.calls).toEqual(['pause']);
	term.parse();
	expect(next.calls).toEqual(['pause', 'resume']);
});

test('without a channel nothing is paused', () => {
	const term = new FakeTerminal();
	const flow = new OutputFlow(term, { high: 10, low: 5 });
	flow.write('x'.repeat(50));
	expect(flow.paused).toBe(false);
});

test('long text is written in slices whose shares add up to its weight', () => {
	const term = new FakeTerminal();
	const flow = new OutputFlow(term, { high: 1000, low: 10, chunk: 4 });
	flow.write('abcdefghij', 25);
	expect(term.written).toEqual(['abcd', 'efgh', 'ij']);
	expect(flow.pending).toBe(25);
	term.parse(2);
	expect(flow.pending).toBe(5);
	term.parse(1);
	expect(flow.pending).toBe(0);
});

test('a hold resolves once the emulator parsed what it had, and keeps later output back, in order, still counted', async () => {
	const { term, channel, flow } = setUp();
	flow.write('a'.repeat(30));
	let settled = false;
	const holding = flow.hold().then((release) => ((settled = true), release));
	flow.write('b'.repeat(50));
	flow.write('c'.repeat(30));
	// Nothing more reaches the emulator, but the channel pauses as it would have.
	expect(term.written).toEqual(['a'.repeat(30)]);
	expect(flow.pending).toBe(110);
	expect(channel.calls).toEqual(['pause']);
	await Promise.resolve();
	expect(settled).toBe(false);
	term.parse();
	const release = await holding;
	expect(settled).toBe(true);
	release();
	expect(term.written).toEqual(['a'.repeat(30), 'b'.repeat(50), 'c'.repeat(30)]);
	expect(flow.pending).toBe(80);
	// Released once: a second call does nothing.
	release();
	expect(term.written.length).toBe(3);
	term.parse(2);
	expect(flow.pending).toBe(0);
	expect(channel.calls).toEqual(['pause', 'resume']);
});

test('holds nest; a hold with nothing being parsed resolves at once; letGo ends them all', async () => {
	const { term, flow } = setUp();
	const first = await flow.hold();
	const second = await flow.hold();
	flow.write('x');
	first();
	expect(term.written).toEqual([]);
	second();
	expect(term.written).toEqual(['x']);
	term.parse();
	const late = await flow.hold();
	flow.write('y');
	// A notice or the shell's end: what is held goes first, and the late release is a no-op.
	flow.letGo();
	expect(term.written).toEqual(['x', 'y']);
	const next = await flow.hold();
	late();
	flow.write('z');
	expect(term.written).toEqual(['x', 'y']);
	next();
	expect(term.written).toEqual(['x', 'y', 'z']);
});

test('a hold whose emulator never finishes parsing resolves after its limit', async () => {
	vi.useFakeTimers();
	try {
		const { term, flow } = setUp();
		flow.write('x');
		let release: (() => void) | null = null;
		void flow.hold(500).then((r) => (release = r));
		await vi.advanceTimersByTimeAsync(499);
		expect(release).toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		expect(release).not.toBeNull();
		flow.write('y');
		release!();
		expect(term.written).toEqual(['x', 'y']);
	} finally {
		vi.useRealTimers();
	}
});
