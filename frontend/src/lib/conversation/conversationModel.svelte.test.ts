import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ConversationModel, type AgentPhase, type AgentStatus, type ConversationInputs } from './conversationModel.svelte';
import { stripBoxDrawing } from './screenParsers';
import { ARRIVING_MS } from './tokenCounter.svelte';
import type { ListEnd } from './listEnd.svelte';

beforeEach(() => {
	vi.useFakeTimers();
	// The counter's number eases in on animation frames: here each frame ends the easing.
	vi.stubGlobal('requestAnimationFrame', (step: (now: number) => void) => setTimeout(() => step(performance.now() + 1e6), 0));
	vi.stubGlobal('cancelAnimationFrame', (frame: ReturnType<typeof setTimeout>) => clearTimeout(frame));
});
afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

const ID = '0123abcd-0000-4000-8000-00000000beef';
const J = (v: unknown) => JSON.stringify(v);
const user = J({ type: 'user', message: { content: 'go' } });
const read = J({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 'r1', name: 'Read', input: { file_path: '/p/a' } }] } });
const readDone = J({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'r1', content: 'text' }] } });
const bash = J({
	type: 'assistant',
	message: { content: [{ type: 'tool_use', id: 'b1', name: 'Bash', input: { command: 'touch kivo-mark' } }] }
});
const ask = J({
	type: 'assistant',
	message: {
		content: [
			{
				type: 'tool_use',
				id: 'q1',
				name: 'AskUserQuestion',
				input: { questions: [{ question: 'Which colour?', options: [{ label: 'Red' }, { label: 'Blue' }] }] }
			}
		]
	}
});
const screen = (name: string) =>
	readFileSync(join(import.meta.dirname, 'fixtures', 'screens', `${name}.txt`), 'utf8')
		.trimEnd()
		.split('\n');

/** A model over a transcript of `lines`, with the agent's screen and status given. */
async function modelOf(lines: string[], status: AgentStatus, lines2: string[], tail: string[] = []) {
	const inputs = $state({ status, screen: lines2, tail, phase: 'ready' as AgentPhase });
	let model!: ConversationModel;
	const end = { stick: true } as ListEnd;
	const stop = $effect.root(() => {
		model = new ConversationModel(
			{
				agent: 'claude',
				sessionId: ID,
				cwd: '/p',
				get status() {
					return inputs.status;
				},
				get phase() {
					return inputs.phase;
				},
				visible: true,
				get tail() {
					return inputs.tail;
				},
				get screen() {
					return inputs.screen;
				},
				read: async () => ({ found: true, path: '/t', offset: 1, size: 1, lines, reset: true, truncated: false }),
				onUnavailable: () => {}
			} satisfies ConversationInputs,
			end
		);
	});
	flushSync();
	await vi.advanceTimersByTimeAsync(0);
	flushSync();
	return { model, inputs, stop };
}

describe('a menu the agent waits on, read from its screen', () => {
	test.each([
		{
			name: 'a question the transcript has no record of yet',
			lines: [user, read, readDone],
			status: 'working',
			screen: 'claude-ask',
			menu: 'Which colour?',
			answering: true
		},
		{
			name: 'a permission prompt for a command',
			lines: [user, bash],
			status: 'waiting',
			screen: 'claude-permission',
			menu: 'Do you want to proceed?',
			answering: true
		},
		// The question is in the conversation already, with its own buttons.
		{ name: 'a question the conversation shows', lines: [user, ask], status: 'waiting', screen: 'claude-ask', menu: null, answering: true },
		{
			name: 'the agent done at its prompt',
			lines: [user, read, readDone],
			status: 'waiting',
			screen: 'claude-done',
			menu: null,
			answering: false
		}
	] as const)('$name', async ({ lines, status, screen: name, menu, answering }) => {
		const { model, stop } = await modelOf([...lines], status, screen(name));
		expect(model.screenMenu?.question.at(-1) ?? null).toBe(menu);
		expect(model.answering).toBe(answering);
		// Whether the conversation shows it or not, a menu on the screen takes its number.
		expect(model.menuOnScreen !== null).toBe(name !== 'claude-done');
		model.destroy();
		stop();
	});

	test("a menu a command of the composer's brought up is the composer's dialog, not the agent's question", async () => {
		const { model, stop } = await modelOf([user, read, readDone], 'waiting', screen('claude-permission'));
		expect(model.screenMenu).not.toBeNull();
		model.setDialog(true);
		flushSync();
		expect(model.screenMenu).toBeNull();
		expect(model.answering).toBe(false);
		model.destroy();
		stop();
	});

	test('the menu goes when the screen no longer shows it', async () => {
		const { model, inputs, stop } = await modelOf([user, bash], 'waiting', screen('claude-permission'));
		expect(model.answering).toBe(true);
		inputs.screen = screen('claude-permission-declined');
		inputs.status = 'waiting';
		flushSync();
		expect(model.screenMenu).toBeNull();
		model.destroy();
		stop();
	});
});

/** The tail the page hands over: the rows up to the cursor, which sits in the tool's input row. */
const tailOf = (lines: string[]) => {
	let cursor = lines.length - 1;
	while (cursor > 0 && !/^[❯›]/u.test(lines[cursor])) cursor--;
	return stripBoxDrawing(lines.slice(0, cursor + 1)).slice(-24);
};
const aborted = J({ type: 'user', message: { content: [{ type: 'text', text: '[Request interrupted by user]' }] } });
const edit = J({
	type: 'assistant',
	message: { content: [{ type: 'tool_use', id: 'e1', name: 'Edit', input: { file_path: '/p/app.py', old_string: 'a', new_string: 'b' } }] }
});

describe('the live line: what the agent writes, while it writes', () => {
	test('a model call that hangs writes nothing: the agent thinks, its old lines and tips are no tokens', async () => {
		const { model, stop } = await modelOf([user], 'working', screen('claude-hung'), tailOf(screen('claude-hung')));
		model.sent('are you there');
		flushSync();
		expect(model.workingRow).toBe(true);
		expect(model.metaLine).toBe('thinking …');
		model.destroy();
		stop();
	});

	test('tokens arriving read as writing, and only while they arrive', async () => {
		const done = tailOf(screen('claude-done'));
		const upTo = (line: string) => done.slice(0, done.findIndex((l) => l.includes(line)) + 1);
		const { model, inputs, stop } = await modelOf([user], 'working', [], upTo('run the tool'));
		model.sent('run the tool, first time');
		inputs.tail = upTo('First reply');
		flushSync();
		expect(model.metaLine).toMatch(/^writing · ~\d+ tokens$/);
		await vi.advanceTimersByTimeAsync(ARRIVING_MS / 2);
		inputs.tail = upTo('Second reply');
		flushSync();
		await vi.advanceTimersByTimeAsync(ARRIVING_MS / 2 + 100);
		expect(model.metaLine).toMatch(/^writing · /);
		// The screen is read again and again, with nothing new on it.
		for (let i = 0; i < 4; i++) {
			inputs.tail = [...inputs.tail];
			flushSync();
			await vi.advanceTimersByTimeAsync(ARRIVING_MS / 2);
		}
		expect(model.metaLine).toBe('thinking …');
		model.destroy();
		stop();
	});

	test.each([
		{ name: 'an edit waiting at its permission prompt', lines: [user, edit], screen: 'claude-edit-permission' },
		{ name: 'an interrupted turn', lines: [user, aborted], screen: 'claude-interrupted' }
	])('$name shows no live line, though the terminal was busy a moment ago', async ({ lines, screen: name }) => {
		const { model, stop } = await modelOf([...lines], 'working', screen(name), tailOf(screen(name)));
		expect(model.showLive).toBe(false);
		expect(model.workingRow).toBe(false);
		model.destroy();
		stop();
	});
});

// claude draws its question as it asks; the terminal reads as waiting only after 3 s of quiet.
test("the buttons of claude's question work as soon as they are shown", async () => {
	const { model, inputs, stop } = await modelOf([user, ask], 'working', screen('claude-ask'));
	expect(model.canAnswer).toBe(true);
	inputs.phase = 'gone';
	flushSync();
	expect(model.canAnswer).toBe(false);
	model.destroy();
	stop();
});
