// An in-memory stand-in for the shell's bridge in unit tests: scripted command answers, recorded
// calls, emitted events, channel pieces and scripted native dialogs.
import type { BridgeChannel, ChannelOptions, KivoBridge, MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from './bridge';
import { useBridge } from './bridge';

export type FakeAnswer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
	cmd: string;
	args: Record<string, unknown>;
}

export class FakeChannel implements BridgeChannel {
	closed = false;
	/** Made with `{ text: true }`: its byte pieces would arrive as strings. */
	text = false;
	/** The flow-control calls, in order. */
	flow: ('pause' | 'resume')[] = [];
	pause(): void {
		this.flow.push('pause');
	}
	resume(): void {
		this.flow.push('resume');
	}
	constructor(public onmessage: (piece: unknown) => void) {}
	close(): void {
		this.closed = true;
	}
}

export class FakeBridge implements KivoBridge {
	readonly platform = 'linux';
	readonly calls: FakeCall[] = [];
	readonly channels: FakeChannel[] = [];
	readonly dialogCalls: { kind: 'open' | 'save' | 'message'; options: unknown }[] = [];
	windowCalls: ('startDragging' | 'toggleMaximize')[] = [];
	#answers = new Map<string, FakeAnswer>();
	#listeners = new Map<string, Set<(payload: unknown) => void>>();
	#dialogAnswers: ({ ok: unknown } | { err: unknown })[] = [];

	/** Answers `cmd` with a handler; a handler that throws (a string) makes the call fail. */
	answer(cmd: string, handler: FakeAnswer): this {
		this.#answers.set(cmd, handler);
		return this;
	}

	resolve(cmd: string, value: unknown): this {
		return this.answer(cmd, () => value);
	}

	reject(cmd: string, error: unknown): this {
		return this.answer(cmd, () => {
			throw error;
		});
	}

	callsOf(cmd: string): Record<string, unknown>[] {
		return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
	}

	/** Queues the answer of the next native dialog (open, save or message), in order. */
	nextDialog(answer: unknown): this {
		this.#dialogAnswers.push({ ok: answer });
		return this;
	}

	/** Makes the next native dialog fail with `error`. */
	failDialog(error: unknown): this {
		this.#dialogAnswers.push({ err: error });
		return this;
	}

	emit(event: string, payload: unknown = null): void {
		for (const callback of [...(this.#listeners.get(event) ?? [])]) callback(payload);
	}

	listenerCount(event: string): number {
		return this.#listeners.get(event)?.size ?? 0;
	}

	/** Delivers pieces to a channel, each as its own call, as the shell does. */
	push(target: BridgeChannel, ...pieces: unknown[]): void {
		for (const piece of pieces) target.onmessage(piece);
	}

	invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
		this.calls.push({ cmd, args });
		const handler = this.#answers.get(cmd);
		if (!handler) throw `unknown command: ${cmd}`;
		const value = await handler(args);
		return value === undefined ? null : value;
	};

	listen = (event: string, callback: (payload: unknown) => void): (() => void) => {
		let set = this.#listeners.get(event);
		if (!set) this.#listeners.set(event, (set = new Set()));
		const entry = (payload: unknown) => callback(payload);
		set.add(entry);
		return () => set.delete(entry);
	};

	readonly Channel = ((bridge: FakeBridge) =>
		class extends FakeChannel {
			constructor(onmessage: (piece: unknown) => void, options?: ChannelOptions) {
				super(onmessage);
				this.text = options?.text === true;
				bridge.channels.push(this);
			}
		})(this);

	readonly dialog = {
		open: (options: OpenDialogOptions) => this.#dialog('open', options) as Promise<string | string[] | null>,
		save: (options: SaveDialogOptions) => this.#dialog('save', options) as Promise<string | null>,
		message: (options: MessageDialogOptions) => this.#dialog('message', options) as Promise<boolean>
	};

	readonly window = {
		startDragging: () => void this.windowCalls.push('startDragging'),
		toggleMaximize: () => void this.windowCalls.push('toggleMaximize')
	};

	async #dialog(kind: 'open' | 'save' | 'message', options: unknown): Promise<unknown> {
		this.dialogCalls.push({ kind, options });
		if (this.#dialogAnswers.length === 0) return kind === 'message' ? false : null;
		const answer = this.#dialogAnswers.shift()!;
		if ('err' in answer) throw answer.err;
		return answer.ok;
	}
}

/** Installs a fresh fake as the page's bridge; call the returned function to remove it. */
export function installFakeBridge(): { bridge: FakeBridge; restore: () => void } {
	const bridge = new FakeBridge();
	useBridge(bridge);
	return { bridge, restore: () => useBridge(null) };
}

/**
 * What `read_file` answers for a file of `text` (ASCII, so characters count as bytes): the text,
 * or with a `head` argument the head record, cut after its last line end as the back end cuts it;
 * with `fingerprint`, a whole text comes with the fingerprint the back end gives (`mtime` the
 * file's modification time).
 */
export function fileAnswer(text: string, args: Record<string, unknown>, mtime = 1): unknown {
	const head = args.head;
	const print = args.fingerprint === true ? { fingerprint: fileFingerprint(text, mtime) } : {};
	if (typeof head !== 'number') return args.fingerprint === true ? { text, ...print } : text;
	if (text.length <= head) return { text, size: text.length, whole: true, ...print };
	return { text: text.slice(0, text.lastIndexOf('\n', head - 1) + 1), size: text.length, whole: false };
}

/** The fingerprint the back end gives a file holding `text`: its UTF-8 size and FNV-1a 64 digest. */
export function fileFingerprint(text: string, mtime = 1): { size: number; mtime: number; digest: string } {
	const bytes = new TextEncoder().encode(text);
	let hash = 0xcbf29ce484222325n;
	for (const byte of bytes) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
	return { size: bytes.length, mtime, digest: hash.toString(16).padStart(16, '0') };
}
