import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ConversationModel, type AgentStatus, type ConversationInputs } from './conversationModel.svelte';
import type { ListEnd } from './listEnd.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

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
async function modelOf(lines: string[], status: AgentStatus, lines2: string[]) {
	const inputs = $state({ status, screen: lines2 });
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
				phase: 'ready',
				visible: true,
				tail: [],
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
