// Timings of the conversation view for the benchmarks, measured inside the page: a view mounted
// over the window with a transcript read from memory, so only ingesting and drawing are timed.
import { mount, unmount } from 'svelte';
import ConversationView from './ConversationView.svelte';
import type { ReadArgs, TranscriptChunk } from './transcriptFeed.svelte';
import { painted, until } from '../bench/frames';
import { groupConversation } from './conversationGroups';
import { createTranscriptModel, ingestTranscriptLines } from './transcriptModel';

const ID = '00000000-0000-4000-8000-000000000001';

const lastSay = () => {
	const says = document.querySelectorAll('[data-bench-conv] [data-testid=conv-say]');
	return says[says.length - 1]?.textContent?.trim() ?? '';
};

type Mounted = {
	host: HTMLElement;
	view: ReturnType<typeof mount>;
	feedLines: (lines: string[]) => void;
	polls: () => number;
	/** When the last read that brought lines answered. */
	readAt: () => number;
};

function mountView(lines: string[]): Mounted {
	const host = document.createElement('div');
	host.dataset.benchConv = '';
	host.style.cssText = 'position:fixed;left:300px;top:120px;width:840px;height:640px;z-index:1000;background:var(--bg)';
	document.body.append(host);
	let next: string[] | null = lines;
	let offset = 0;
	let polls = 0;
	let readAt = 0;
	const read = async (_args: ReadArgs): Promise<TranscriptChunk> => {
		polls += 1;
		const out = next ?? [];
		if (out.length) readAt = performance.now();
		const first = offset === 0;
		next = null;
		offset += out.length;
		return { found: true, path: '/bench.jsonl', offset, size: offset, lines: out, reset: first, truncated: false };
	};
	const noop = () => {};
	const view = mount(ConversationView, {
		target: host,
		props: {
			agent: 'claude',
			sessionId: ID,
			cwd: '/bench',
			visible: true,
			phase: 'ready',
			read,
			onSend: () => true,
			onRespond: () => true,
			onScreenNeed: noop,
			onUnavailable: noop,
			onOpenFile: noop,
			onFocusTerminal: noop,
			onFiles: async () => []
		}
	});
	return { host, view, feedLines: (l) => (next = l), polls: () => polls, readAt: () => readAt };
}

/**
 * The time of the painted frame in which `test` first holds: checked in every animation frame,
 * so the frame that draws a change is the one measured, not the one after it.
 */
function paintedWhen(test: () => boolean, ms = 20000): Promise<number> {
	const end = performance.now() + ms;
	return new Promise((resolve, reject) => {
		const frame = () => {
			if (!test()) {
				if (performance.now() > end) reject(new Error('bench wait timed out'));
				else requestAnimationFrame(frame);
				return;
			}
			const ch = new MessageChannel();
			ch.port1.onmessage = () => resolve(performance.now());
			ch.port2.postMessage(null);
		};
		requestAnimationFrame(frame);
	});
}

function drop(m: Mounted): void {
	unmount(m.view);
	m.host.remove();
}

export const conversationBench = {
	/** JSON.parse of every line alone: the reference. */
	parseTimed(lines: string[]): number {
		const t0 = performance.now();
		let n = 0;
		for (const line of lines) n += JSON.parse(line) ? 1 : 0;
		if (n < 0) throw new Error('unreachable');
		return performance.now() - t0;
	},
	/** The model and the grouping alone, without drawing: shows what of the render is drawing. */
	ingestTimed(lines: string[]): number {
		const t0 = performance.now();
		const m = createTranscriptModel();
		ingestTranscriptLines(m, 'claude', lines);
		groupConversation(m.items);
		return performance.now() - t0;
	},
	/** Mounting a view on the lines until the last message is painted. */
	async renderTimed(lines: string[], lastText: string): Promise<number> {
		const t0 = performance.now();
		const m = mountView(lines);
		await until(() => lastSay() === lastText);
		const t1 = await painted();
		drop(m);
		return t1 - t0;
	},
	/** One more line after a long conversation: the time from its read to its painted frame, and the polls it took. */
	async appendTimed(lines: string[], lastText: string, extra: string, extraText: string): Promise<{ ms: number; polls: number }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText);
		await painted();
		const before = m.polls();
		m.feedLines([extra]);
		const t1 = await paintedWhen(() => lastSay() === extraText);
		const t0 = m.readAt();
		const polls = m.polls() - before;
		drop(m);
		return { ms: t1 - t0, polls };
	},
	/** Frame gaps while the conversation scrolls up a step per frame, and the idle gaps before. */
	async scrollFrames(lines: string[], lastText: string, frames = 120): Promise<{ idle: number[]; scroll: number[] }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText);
		await painted();
		const list = m.host.querySelector('[data-testid=conv-list]') as HTMLElement;
		const gaps = async (step: () => void) => {
			const out: number[] = [];
			let last = await new Promise<number>((r) => requestAnimationFrame(r));
			for (let i = 0; i < frames; i++) {
				step();
				const now = await new Promise<number>((r) => requestAnimationFrame(r));
				out.push(now - last);
				last = now;
			}
			return out;
		};
		const idle = await gaps(() => {});
		const scroll = await gaps(() => (list.scrollTop -= 90));
		drop(m);
		return { idle, scroll };
	}
};
