// What one conversation view shows, apart from its list's window and scrolling: the transcript of
// the session followed, grouped into turns; the messages sent whose copy the transcript does not
// hold yet; the new-messages marker; which work blocks are open and which questions were answered;
// and the live rows (the agent's activity on its screen, its token counter, the working row and
// the waiting bar). The view makes one when it mounts, hands it its inputs as getters, draws what
// it holds and calls `destroy` when it goes.
import { untrack } from 'svelte';
import { translate } from '../i18n/i18n.svelte';
import { caughtUp, groupConversation, pendingNeedsToday, type Group } from './conversationGroups';
import type { ListEnd } from './listEnd.svelte';
import { PendingMessages, type PendingMessage } from './pendingMessages';
import { activityLines, agentMenu, parseTokenCount, tokenFigure, tokenText, type AgentMenu } from './screenParsers';
import { TokenCounter } from './tokenCounter.svelte';
import { TranscriptFeed, type ReadArgs, type ReaderView, type TranscriptChunk } from './transcriptFeed.svelte';
import type { AskItem } from './transcriptModel';
import { turnPhase, working } from './turnState';

export type AgentStatus = 'idle' | 'working' | 'waiting';
export type AgentPhase = 'starting' | 'ready' | 'gone';

/** The view's inputs, read where they are used so each result follows only what it reads. */
export interface ConversationInputs {
	readonly agent: string;
	readonly sessionId: string | null;
	readonly cwd: string | null;
	readonly status: AgentStatus;
	readonly phase: AgentPhase;
	readonly visible: boolean;
	/** The last rows of the agent's screen. */
	readonly tail: readonly string[];
	/** The agent's whole screen, while it is busy or its menus are read. */
	readonly screen: readonly string[];
	read(args: ReadArgs): Promise<TranscriptChunk | null>;
	onUnavailable(): void;
	/**
	 * The page's reader of the session's transcript, which the turn state reads too; without it
	 * the view reads the transcript itself (`read`, `onUnavailable`).
	 */
	readonly reader?: SharedReader;
}

/** A reader shared with the page: the view shows it while it is mounted. */
export interface SharedReader {
	show(view: ReaderView): TranscriptFeed;
	hide(feed: TranscriptFeed): void;
}

export class ConversationModel {
	readonly #in: ConversationInputs;
	readonly #end: ListEnd;
	readonly #feed: TranscriptFeed;
	readonly #pending = new PendingMessages();
	readonly #tokens = new TokenCounter();
	readonly #clockTimer: ReturnType<typeof setInterval>;
	#clock = $state(Date.now());
	#pendingList = $state.raw<readonly PendingMessage[]>([]);
	#marker = $state<string | null>(null);
	#dialogOpen = $state(false);
	#screenOpen = $state(false);
	#expanded = $state<Record<string, boolean>>({});
	#answered = $state<Record<string, boolean>>({});
	#lastGroups: Group[] = [];

	readonly items = $derived.by(() => this.#feed.items);
	readonly groups: Group[] = $derived.by(
		() =>
			(this.#lastGroups = groupConversation(
				this.items,
				untrack(() => this.#lastGroups),
				this.#feed.changedFrom
			))
	);
	/** The turn the first item that came in unseen belongs to; its row draws the "new messages" line. */
	readonly markerGroup = $derived.by(() => {
		const marker = this.#marker;
		if (!marker) return null;
		for (const g of this.groups) {
			if (
				g.role === 'user'
					? g.item.id === marker
					: g.blocks.some((b) => (b.kind === 'work' ? b.list.some((i) => i.id === marker) : b.item.id === marker))
			)
				return g.key;
		}
		return null;
	});
	readonly liveStatus = $derived.by(() => this.#in.status === 'working' || this.#in.status === 'waiting');
	/** A question of the agent's in the conversation that is not answered yet. */
	readonly #askOpen = $derived.by(() => {
		const items = this.items;
		for (let i = items.length - 1; i >= 0 && items[i].kind !== 'user'; i--) {
			const item = items[i];
			if (item.kind === 'ask' && !item.done) return true;
		}
		return false;
	});
	/**
	 * The menu the agent waits on, read from its screen (its number typed in the composer answers
	 * it). A menu a command of the composer's brought up is the composer's dialog.
	 */
	readonly menuOnScreen: AgentMenu | null = $derived.by(() => (this.#dialogOpen ? null : agentMenu(this.#in.screen)));
	/**
	 * That menu when the conversation does not show it (a permission prompt, a question the
	 * transcript has no record of yet): the waiting bar offers its choices.
	 */
	readonly screenMenu: AgentMenu | null = $derived.by(() => (this.#askOpen ? null : this.menuOnScreen));
	/** The agent waits on the user's answer to a tool call, or to a menu on its screen. */
	readonly answering = $derived.by(() => (this.#in.status === 'waiting' && this.#feed.openCalls > 0) || this.screenMenu !== null);
	/** The agent's question can be answered from the conversation: it is drawn as it asks. */
	readonly canAnswer = $derived.by(() => this.#in.status !== 'idle' && this.#in.phase === 'ready');
	/** What the agent writes on its screen right now. */
	readonly activity = $derived.by(() => activityLines(this.#in.tail, this.#in.status === 'working' || this.#pendingList.length > 0));
	/**
	 * What the agent is at: "writing" and the tokens counted only while they arrive; while none
	 * do (the model call hangs, the agent waits on the user) it is thinking.
	 */
	readonly metaLine = $derived.by(() =>
		this.#tokens.arriving
			? `${translate('actWriting')} ${tokenText(this.#tokens.shown, this.#tokens.approximate)}`
			: `${translate('actThinking')} …`
	);
	/** The agent waits on the user: a menu on its screen, or its question in the conversation. */
	readonly #waitsOnUser = $derived.by(() => this.menuOnScreen !== null || this.#askOpen);
	/**
	 * The activity follows the last turn: the agent works on it (the transcript shows it under
	 * way, not answered, interrupted or cleared), waits on no one, and the transcript has not
	 * caught up with its screen.
	 */
	readonly showLive = $derived.by(
		() =>
			this.#in.status === 'working' &&
			!this.#dialogOpen &&
			!this.#waitsOnUser &&
			working(turnPhase(this.items, this.#feed.openCalls)) &&
			!caughtUp(this.items, this.activity)
	);
	/** The row of an agent about to answer: a message sent, or the user's turn the last one. */
	readonly workingRow = $derived.by(
		() =>
			this.#in.status !== 'waiting' &&
			!this.#dialogOpen &&
			!this.#waitsOnUser &&
			(this.#pendingList.length > 0 || (this.#in.status === 'working' && this.items[this.items.length - 1]?.kind === 'user'))
	);
	/** The sent messages need the day line of today: the last turn was on another day. */
	readonly pendingDay = $derived.by(() =>
		pendingNeedsToday(this.groups[this.groups.length - 1]?.day, this.#pendingList.length, new Date(this.#clock))
	);

	constructor(inputs: ConversationInputs, end: ListEnd) {
		this.#in = inputs;
		this.#end = end;
		const view: ReaderView = {
			busy: () => inputs.status === 'working' || this.#pendingList.length > 0,
			onAppend: (items, from) => {
				if (this.#marker !== null || (inputs.visible && end.stick)) return;
				this.#marker = items.slice(from).find((i) => i.kind !== 'user')?.id ?? null;
			}
		};
		this.#feed =
			inputs.reader?.show(view) ??
			new TranscriptFeed({
				read: (args) => inputs.read(args),
				busy: view.busy,
				onUnavailable: () => inputs.onUnavailable(),
				onAppend: view.onAppend
			});
		// Another session (or the same one in another folder) starts the view afresh at its end.
		$effect(() => {
			const [a, id, folder] = [inputs.agent, inputs.sessionId, inputs.cwd];
			untrack(() => {
				if (inputs.reader) inputs.reader.show(view);
				else this.#feed.follow(a, id, folder);
				this.#pending.clear();
				this.#pendingList = this.#pending.list;
				this.#expanded = {};
				this.#answered = {};
				this.#marker = null;
				end.stick = true;
			});
		});
		this.#clockTimer = setInterval(() => {
			this.#clock = Date.now();
			if (this.#pending.expire(this.#clock)) this.#pendingList = this.#pending.list;
		}, 1000);
		$effect(() => {
			if (this.#pending.settle(this.items)) this.#pendingList = this.#pending.list;
		});
		$effect(() => {
			const lines = this.activity;
			const figure = parseTokenCount(tokenFigure(inputs.tail));
			const active = inputs.status === 'working' || this.#pendingList.length > 0;
			untrack(() => this.#tokens.take(lines, figure, active));
		});
		$effect(() => this.#tokens.ease());
		$effect(() => {
			if (inputs.status !== 'waiting') this.#screenOpen = false;
		});
		// Seen at the end: nothing is new any more.
		$effect(() => {
			if (inputs.visible && end.stick && this.items.length) this.#marker = null;
		});
	}

	/** The first items of a long conversation are still being read. */
	get loading(): boolean {
		return this.#feed.loading;
	}

	/** More of the conversation lies before the turns shown; `readEarlier` brings it in. */
	get hasEarlier(): boolean {
		return this.#feed.hasEarlier;
	}

	get readingEarlier(): boolean {
		return this.#feed.readingEarlier;
	}

	readEarlier(): void {
		void this.#feed.readEarlier();
	}

	get pendingList(): readonly PendingMessage[] {
		return this.#pendingList;
	}

	/** Whether a "new messages" marker is set. */
	get marked(): boolean {
		return this.#marker !== null;
	}

	/** The waiting bar shows the agent's screen. */
	get screenOpen(): boolean {
		return this.#screenOpen;
	}

	set screenOpen(open: boolean) {
		this.#screenOpen = open;
	}

	/** The composer shows a dialog of the agent's, which stands for the live rows meanwhile. */
	setDialog(open: boolean): void {
		this.#dialogOpen = open;
	}

	isOpen = (key: string): boolean | undefined => this.#expanded[key];

	toggle = (key: string, now: boolean): void => {
		this.#expanded[key] = now;
	};

	isAnswered = (id: string): boolean => this.#answered[id] === true;

	markAnswered(ask: AskItem): void {
		this.#answered[ask.id] = true;
	}

	/** The composer typed `text` into the terminal: it shows at the end until its copy comes. */
	sent(text: string): void {
		this.#pending.add(text, Date.now(), this.items);
		this.#pendingList = this.#pending.list;
		this.#end.stick = true;
	}

	/** A turn fades in as it comes, except the copy of a message just sent: its bubble was there. */
	fade = (g: Group): boolean => !(g.role === 'user' && g.item.kind === 'user' && this.#pending.wasSent(g.item.text, this.#clock));

	destroy(): void {
		if (this.#in.reader) this.#in.reader.hide(this.#feed);
		else this.#feed.stop();
		this.#tokens.dispose();
		clearInterval(this.#clockTimer);
	}
}
