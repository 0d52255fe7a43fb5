// A pane's shell in the back end: it spawns the shell over a text channel, writes keys and
// commands to it (queued until the shell is there), passes its output on and hears it end.
import { channel, invoke } from '../ipc/invoke';
import type { BridgeChannel } from '../ipc/bridge';
import { reportError } from '../log/log';
import { parseAgentSession, type AgentSession } from './agentSession';
import { commandText } from './inputRules';
import { ACTIVITY_EVERY_MS } from './paneStatus';

export interface PtyEvents {
	/** One piece of the shell's output. */
	output(text: string, weight: number): void;
	/** The channel output comes from now, null once the shell ended. */
	channel(ch: BridgeChannel | null): void;
	/** The shell ended; called before its channel is closed, and `ended` after. */
	ending(): void;
	ended(): void;
	/** The shell is there: keys typed before it went to it. */
	started(): void;
	/** Output came, told at most every ACTIVITY_EVERY_MS. */
	activity(): void;
}

export class PtySession {
	#id = $state<number | null>(null);
	#spawning = false;
	#queue: string[] = [];
	#current: BridgeChannel | null = null;
	#lastOutput = 0;
	#lastReport = 0;
	readonly #events: PtyEvents;

	constructor(events: PtyEvents) {
		this.#events = events;
	}

	/** The shell's terminal id, null while none runs. */
	get id(): number | null {
		return this.#id;
	}

	/** The channel output comes from now. */
	get current(): BridgeChannel | null {
		return this.#current;
	}

	/** Time of the last output, 0 before any. */
	get lastOutputAt(): number {
		return this.#lastOutput;
	}

	/** Spawns a shell of this size unless one runs or is on its way. */
	start(size: { cols: number; rows: number }, cwd: string | null): void {
		if (this.#id !== null || this.#spawning) return;
		this.#spawning = true;
		// As text: the back end decodes the output on its reader's thread, so the page neither
		// decodes base64 nor UTF-8 on its own thread.
		const ch: BridgeChannel = channel((piece) => this.#piece(ch, piece), { text: true });
		this.#current = ch;
		this.#events.channel(ch);
		invoke<number>('pty_spawn', { cols: size.cols, rows: size.rows, cwd, onData: ch })
			.then((answer) => {
				this.#spawning = false;
				if (this.#current !== ch || typeof answer !== 'number') return;
				this.#id = answer;
				for (const text of this.#queue.splice(0)) this.write(text);
				this.#events.started();
			})
			.catch((error) => {
				// The pane stays without a shell: Enter in it, or a respawn, starts one again.
				reportError('terminal start', error);
				this.#spawning = false;
				if (this.#current === ch) this.#current = null;
			});
	}

	write(data: string): void {
		if (this.#id === null) return;
		invoke('pty_write', { id: this.#id, data }).catch((e) => reportError('terminal input', e));
	}

	/** Types a command, once the shell is there. */
	runCommand(text: string): void {
		const data = commandText(text);
		if (this.#id === null) this.#queue.push(data);
		else this.write(data);
	}

	resize(cols: number, rows: number): void {
		if (this.#id !== null) invoke('pty_resize', { id: this.#id, cols, rows }).catch((e) => reportError('terminal resize', e));
	}

	async agentSession(): Promise<AgentSession | null> {
		if (this.#id === null) return null;
		try {
			return parseAgentSession(await invoke('pty_agent_session', { id: this.#id }));
		} catch {
			// As no session found: the terminal's next refresh asks again.
			return null;
		}
	}

	/** Ends the shell and forgets its channel (the pane is going away). */
	kill(): void {
		if (this.#id !== null) invoke('pty_kill', { id: this.#id }).catch((e) => reportError('terminal end', e));
		this.#id = null;
		this.#current?.close?.();
		this.#current = null;
	}

	#piece(from: BridgeChannel, piece: unknown): void {
		if (from !== this.#current) return;
		// The channel is opened as text, so every piece is a string; the empty one ends the output.
		if (typeof piece !== 'string') return;
		if (piece === '') this.#end(from);
		else this.#output(piece, piece.length);
	}

	#output(text: string, weight: number): void {
		this.#events.output(text, weight);
		const now = Date.now();
		this.#lastOutput = now;
		if (now - this.#lastReport > ACTIVITY_EVERY_MS) {
			this.#lastReport = now;
			this.#events.activity();
		}
	}

	#end(from: BridgeChannel): void {
		this.#events.ending();
		this.#id = null;
		this.#current = null;
		from.close?.();
		this.#events.channel(null);
		this.#events.ended();
	}
}
