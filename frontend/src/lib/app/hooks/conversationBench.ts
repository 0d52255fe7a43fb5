// Timings of the conversation view for the benchmarks, measured inside the page: a view mounted
// over the window with a transcript read from memory, so only ingesting and drawing are timed.
import { mount, unmount } from 'svelte';
import ConversationView from '../../conversation/ConversationView.svelte';
import type { ReadArgs, TranscriptChunk } from '../../conversation/transcriptFeed.svelte';
import { messageTime, painted, until } from '../../bench/frames';
import { groupConversation } from '../../conversation/conversationGroups';
import { TurnGuesses } from '../../conversation/rowEstimate';
import { applyClaudeLine } from '../../conversation/claudeLines';
import { modelFirstRead } from '../../conversation/tailFirst';
import { createTranscriptModel, ingestTranscriptLines, isObj, type Item } from '../../conversation/transcriptModel';

const ID = '00000000-0000-4000-8000-000000000001';

const lastSay = () => {
	const says = document.querySelectorAll('[data-bench-conv] [data-testid=conv-say]');
	return says[says.length - 1]?.textContent?.trim() ?? '';
};

/** Whether the view holds the whole conversation: a long one shows its end first. */
const whole = (host: HTMLElement) => host.querySelector('[data-testid=conv-list]')?.getAttribute('aria-busy') !== 'true';

type Mounted = {
	host: HTMLElement;
	view: ReturnType<typeof mount>;
	feedLines: (lines: string[]) => void;
	polls: () => number;
	/** When the last read that brought lines answered. */
	readAt: () => number;
	/** When the lines of that read were in the page and laid out. */
	renderedAt: () => number;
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
	let renderedAt = 0;
	const read = async (_args: ReadArgs): Promise<TranscriptChunk> => {
		polls += 1;
		const out = next ?? [];
		if (out.length) {
			readAt = performance.now();
			// The answer is taken, grouped and drawn in microtasks of this task. A task queued
			// now may come after a frame or other tasks, so the end is found by a chain of
			// microtasks that outlasts the view's own; the layout it asks for is the rest.
			let hops = 64;
			const hop = () => {
				if (--hops > 0) return queueMicrotask(hop);
				void host.querySelector('[data-testid=conv-list]')?.scrollHeight;
				renderedAt = performance.now();
			};
			queueMicrotask(hop);
		}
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
	return { host, view, feedLines: (l) => (next = l), polls: () => polls, readAt: () => readAt, renderedAt: () => renderedAt };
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
			void messageTime().then(resolve);
		};
		requestAnimationFrame(frame);
	});
}

/** What an item shows as plain text: the plain list the view is measured against. */
function plainText(item: Item): string {
	switch (item.kind) {
		case 'user':
		case 'say':
		case 'code':
			return item.text;
		case 'run':
			return `${item.command}\n${item.output}`;
		case 'change':
			return item.path;
		case 'trace':
			return `${item.label} ${item.detail}`;
		default:
			return item.kind;
	}
}

// Where the last view drew its list, so the plain list is measured in a box of the same size.
let listBox = { left: 300, top: 154, width: 840, height: 500 };
function keepListBox(list: HTMLElement): void {
	const r = list.getBoundingClientRect();
	listBox = { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The same entries as plain paragraphs, all in the page, in a box the size of the view's. */
function mountPlain(lines: string[]): HTMLElement {
	const m = createTranscriptModel();
	ingestTranscriptLines(m, 'claude', lines);
	const host = document.createElement('div');
	const b = listBox;
	host.style.cssText =
		`position:fixed;left:${b.left}px;top:${b.top}px;width:${b.width}px;height:${b.height}px;z-index:1000;` +
		'box-sizing:border-box;background:var(--bg);color:var(--fg);overflow-y:auto;padding:0 18px;font-size:13px;line-height:1.55;white-space:pre-wrap';
	for (const item of m.items) {
		const p = document.createElement('p');
		p.textContent = plainText(item);
		host.append(p);
	}
	document.body.append(host);
	host.scrollTop = host.scrollHeight;
	return host;
}

async function scrollGaps(list: HTMLElement, frames: number): Promise<{ idle: number[]; scroll: number[] }> {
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
	return { idle, scroll };
}

function drop(m: Mounted): void {
	unmount(m.view);
	m.host.remove();
}

let shown: Mounted | null = null;

/** The best of `rounds` runs of each stage, in ms. */
type Stages = Record<'parse' | 'model' | 'group' | 'guess' | 'viewIngest' | 'viewPainted' | 'viewWhole' | 'floor', number>;

export const conversationBench = {
	/**
	 * Lets the page finish the last run before the next starts, whichever side ran last: its
	 * frames drawn, its observers and timers run. Kept short: after a longer idle the page's
	 * heap has handed memory back, and the next run pays to take it again.
	 */
	async settle(ms = 40): Promise<boolean> {
		await new Promise((r) => setTimeout(r, ms));
		await painted();
		return true;
	},
	/**
	 * Where an ingest's time goes: each stage alone on the same lines (parsing, the model over
	 * the parsed records, grouping, the height guesses), then the view's own: from the read's
	 * answer to the page holding the conversation laid out, to its painted frame, and to the frame
	 * painted once the whole of a long conversation is in.
	 */
	async stages(lines: string[], lastText: string, rounds = 5): Promise<Stages> {
		const best: Stages = {
			parse: Infinity,
			model: Infinity,
			group: Infinity,
			guess: Infinity,
			viewIngest: Infinity,
			viewPainted: Infinity,
			viewWhole: Infinity,
			floor: Infinity
		};
		const keep = (k: keyof Stages, ms: number) => (best[k] = Math.min(best[k], ms));
		for (let r = 0; r < rounds; r++) {
			await conversationBench.settle();
			let t = performance.now();
			const recs = lines.map((l) => JSON.parse(l) as unknown);
			keep('parse', performance.now() - t);
			const m = createTranscriptModel();
			t = performance.now();
			for (const rec of recs) if (isObj(rec)) applyClaudeLine(m, rec);
			keep('model', performance.now() - t);
			t = performance.now();
			const groups = groupConversation(m.items);
			keep('group', performance.now() - t);
			t = performance.now();
			new TurnGuesses().update(groups, listBox.width - 36);
			keep('guess', performance.now() - t);
			await conversationBench.settle();
			const v = mountView(lines);
			const end = await paintedWhen(() => lastSay() === lastText);
			keep('viewIngest', v.renderedAt() - v.readAt());
			keep('viewPainted', end - v.readAt());
			keep('viewWhole', (await paintedWhen(() => whole(v.host))) - v.readAt());
			drop(v);
			// What any new box of one line costs to paint in the same place: the frame's floor.
			await conversationBench.settle();
			t = performance.now();
			const bare = document.createElement('div');
			bare.style.cssText = 'position:fixed;left:300px;top:120px;width:840px;height:640px;z-index:1000;background:var(--bg);color:var(--fg)';
			bare.textContent = lastText;
			document.body.append(bare);
			keep('floor', (await paintedWhen(() => true)) - t);
			bare.remove();
		}
		return best;
	},
	/**
	 * Leaves a view of the lines on the window scrolled to `where` (0 its top, 1 its end) to be
	 * looked at, in place of the one shown before; a negative `where` only takes that one away.
	 * Answers the list's scroll position.
	 */
	async show(lines: string[], lastText: string, where: number): Promise<number> {
		if (shown) drop(shown);
		shown = null;
		if (where < 0) return 0;
		const m = (shown = mountView(lines));
		await until(() => lastSay() === lastText && whole(m.host));
		await painted();
		const list = m.host.querySelector('[data-testid=conv-list]') as HTMLElement;
		if (where < 1) {
			list.dispatchEvent(new WheelEvent('wheel', { deltaY: -90, bubbles: true }));
			// Drawn turns replace their guesses as they come in: aim again until the place holds.
			for (let i = 0; i < 8; i++) {
				list.scrollTop = where * (list.scrollHeight - list.clientHeight);
				await painted();
			}
		}
		return list.scrollTop;
	},
	/**
	 * A list scrolled up while a long conversation still shows only its end: where a turn in view
	 * sat in the last frame before the earlier turns came in and after, from the list's top (equal
	 * when the list kept its place), and whether the list was still waiting for them when scrolled.
	 */
	async keptPlace(lines: string[], lastText: string): Promise<{ before: number; after: number; early: boolean; text: string }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText);
		const list = m.host.querySelector('[data-testid=conv-list]') as HTMLElement;
		const early = !whole(m.host);
		list.dispatchEvent(new WheelEvent('wheel', { deltaY: -90, bubbles: true }));
		list.scrollTop -= 700;
		await painted();
		const top = list.getBoundingClientRect().top;
		const says = [...list.querySelectorAll<HTMLElement>('[data-testid=conv-say]')].filter((e) => e.getBoundingClientRect().top >= top);
		const say = says[0];
		const at = () => (say.isConnected ? say.getBoundingClientRect().top - top : NaN);
		// Rows drawn after the scroll settle their heights over a frame or two: the place to
		// compare is the one in the last frame before the join.
		let before = at();
		await until(() => {
			if (whole(m.host)) return true;
			before = at();
			return false;
		});
		await painted();
		await painted();
		const after = at();
		const text = say.textContent ?? '';
		drop(m);
		return { before, after, early, text };
	},
	/** The reference: JSON.parse of each line alone, its result dropped. */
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
	/**
	 * Mounting a view on the lines until the frame that first shows the last message is painted
	 * (waiting for that message and then for one more frame counted a frame the view never needed).
	 */
	async renderTimed(lines: string[], lastText: string): Promise<number> {
		const t0 = performance.now();
		const m = mountView(lines);
		const t1 = await paintedWhen(() => lastSay() === lastText);
		drop(m);
		return t1 - t0;
	},
	/**
	 * One more line after a long conversation: from its read to the page holding it laid out (the
	 * render) and to its painted frame, and the polls it took.
	 */
	async appendTimed(
		lines: string[],
		lastText: string,
		extra: string,
		extraText: string
	): Promise<{ ms: number; render: number; polls: number }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText && whole(m.host));
		await painted();
		const before = m.polls();
		m.feedLines([extra]);
		const t1 = await paintedWhen(() => lastSay() === extraText);
		const t0 = m.readAt();
		const polls = m.polls() - before;
		const render = m.renderedAt() - t0;
		drop(m);
		return { ms: t1 - t0, render, polls };
	},
	/** The reference: a paragraph appended to the plain list of the same entries, scrolled to the end. */
	async plainAppendTimed(lines: string[], extraText: string): Promise<{ ms: number; render: number }> {
		const host = mountPlain(lines);
		await painted();
		let t0 = 0;
		let render = 0;
		// At a moment unrelated to the frames, as a poll's answer comes.
		setTimeout(
			() => {
				t0 = performance.now();
				const p = document.createElement('p');
				p.textContent = extraText;
				host.append(p);
				host.scrollTop = host.scrollHeight;
				render = performance.now() - t0;
			},
			300 + Math.random() * 17
		);
		const t1 = await paintedWhen(() => host.lastElementChild?.textContent === extraText);
		host.remove();
		return { ms: t1 - t0, render };
	},
	/** Frame gaps while the conversation scrolls up a step per frame, and the idle gaps before. */
	async scrollFrames(lines: string[], lastText: string, frames = 120): Promise<{ idle: number[]; scroll: number[] }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText && whole(m.host));
		await painted();
		const list = m.host.querySelector('[data-testid=conv-list]') as HTMLElement;
		keepListBox(list);
		// As a person scrolls: the wheel leaves the end, so the rows above come into the window.
		list.dispatchEvent(new WheelEvent('wheel', { deltaY: -90, bubbles: true }));
		const out = await scrollGaps(list, frames);
		drop(m);
		return out;
	},
	/**
	 * The heights guessed for turns not drawn yet against the heights they are drawn at, every
	 * turn visited from the top to the end: how far the scroll bar is from where it will be.
	 */
	async guessedHeights(lines: string[], lastText: string): Promise<{ turns: number; guessed: number; drawn: number; errors: number[] }> {
		const m = mountView(lines);
		await until(() => lastSay() === lastText && whole(m.host));
		await painted();
		const list = m.host.querySelector('[data-testid=conv-list]') as HTMLElement;
		// Read as the view reads it, so the turns have the view's keys.
		const model = modelFirstRead('claude', lines);
		// The list's inner width, as the view takes it.
		const guesses = new TurnGuesses().update(groupConversation(model.items), list.clientWidth - 36);
		const drawn = new Map<string, number>();
		list.dispatchEvent(new WheelEvent('wheel', { deltaY: -90, bubbles: true }));
		list.scrollTop = 0;
		await painted();
		for (let i = 0; i < 20000; i++) {
			for (const el of m.host.querySelectorAll<HTMLElement>('[data-key]'))
				if (!drawn.has(el.dataset.key!)) drawn.set(el.dataset.key!, el.offsetHeight);
			if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
			list.scrollTop += list.clientHeight;
			await painted();
		}
		drop(m);
		let guessed = 0;
		let total = 0;
		const errors: number[] = [];
		for (const [key, h] of drawn) {
			const g = guesses.get(key) ?? 0;
			guessed += g;
			total += h;
			errors.push(g - h);
		}
		return { turns: drawn.size, guessed, drawn: total, errors };
	},
	/** The reference: the plain list of the same entries scrolled the same way. */
	async plainScrollFrames(lines: string[], frames = 120): Promise<{ idle: number[]; scroll: number[] }> {
		const host = mountPlain(lines);
		await painted();
		const out = await scrollGaps(host, frames);
		host.remove();
		return out;
	}
};
