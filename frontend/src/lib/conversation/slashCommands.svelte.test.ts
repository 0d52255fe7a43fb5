import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { KeyQueue } from './keyQueue';
import { SlashCommands } from './slashCommands.svelte';
import type { SlashEntry } from './screenParsers';

const COMMANDS = ['colour', 'compact', 'config', 'cost', 'doctor', 'exit', 'help', 'init', 'login', 'model', 'review', 'status'];
const ROWS = 5;
const DELIVERY_MS = 120;

/**
 * An agent's line editor behind a terminal, keys in as the terminal writes them: "/" on an empty
 * line opens the command menu (five rows, scrolled by the arrow keys), Escape closes it and keeps
 * the line, a backspace takes the last character, a carriage return submits the line.
 */
class FakeAgent {
	line = '';
	menu = false;
	selected = 0;
	submitted: string[] = [];

	write(data: string): boolean {
		for (let i = 0; i < data.length; i++) {
			const c = data[i];
			if (c === '\x1b' && data[i + 1] === '[') {
				const key = data[i + 2];
				i += 2;
				if (this.menu && key === 'B') this.selected = Math.min(this.selected + 1, COMMANDS.length - 1);
				if (this.menu && key === 'A') this.selected = Math.max(this.selected - 1, 0);
			} else if (c === '\x1b') this.menu = false;
			else if (c === '\x7f') this.line = this.line.slice(0, -1);
			else if (c === '\r') {
				this.submitted.push(this.line);
				this.line = '';
				this.menu = false;
			} else {
				this.line += c;
				if (this.line === '/') {
					this.menu = true;
					this.selected = 0;
				}
			}
		}
		return true;
	}

	screen(): string[] {
		const lines = ['fake agent', `> ${this.line}`];
		if (!this.menu) return lines;
		const top = Math.max(0, this.selected - ROWS + 1);
		return [
			...lines,
			...COMMANDS.slice(top, top + ROWS).map((name, i) => `${top + i === this.selected ? '❯ ' : '  '}/${name}   does ${name}`)
		];
	}
}

function setUp() {
	const agent = new FakeAgent();
	const stored: SlashEntry[][] = [];
	const commands = new SlashCommands(
		{
			respond: (keys) => agent.write(keys),
			// As the terminal pane types a message: the text, and its carriage return a moment later.
			send: (text) => {
				agent.write(text);
				setTimeout(() => agent.write('\r'), 250);
				return true;
			},
			store: (list) => stored.push(list)
		},
		new KeyQueue()
	);
	return { agent, stored, commands };
}

/** Screen deliveries as the page makes them while the menu is read, until `until` holds. */
async function deliver(commands: SlashCommands, agent: FakeAgent, until: () => boolean) {
	for (let n = 0; n < 100 && !until(); n++) {
		commands.screen(agent.screen());
		if (!until()) await vi.advanceTimersByTimeAsync(DELIVERY_MS);
	}
}

describe('SlashCommands', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	test('reads the whole menu once, stores it and leaves the agent input empty', async () => {
		const { agent, stored, commands } = setUp();
		commands.startReading();
		expect(agent.menu).toBe(true);
		await deliver(commands, agent, () => !commands.reading);
		await vi.advanceTimersByTimeAsync(1000);
		expect(stored.map((l) => l.map((e) => e.cmd))).toEqual([COMMANDS.map((c) => `/${c}`)]);
		expect(agent).toMatchObject({ line: '', menu: false, submitted: [] });
		commands.startReading();
		expect(agent.menu).toBe(false);
	});

	// However the choice falls against the closing of the menu, the agent gets the command once.
	test.each([
		{ name: 'chosen as the reading stores its list', when: 'stored', ms: 0 },
		{ name: 'chosen between the Escape and the backspace', when: 'stored', ms: 30 },
		{ name: 'chosen just after the backspace', when: 'stored', ms: 130 },
		{ name: 'chosen while the menu is still paged', when: 'first entries', ms: 0 },
		{ name: 'chosen long after', when: 'stored', ms: 1000 }
	])('$name', async ({ when, ms }) => {
		const { agent, stored, commands } = setUp();
		commands.startReading();
		await deliver(commands, agent, () => (when === 'stored' ? stored.length > 0 : (commands.list?.length ?? 0) > 0));
		await vi.advanceTimersByTimeAsync(ms);
		commands.run('/colour');
		// The page goes on delivering screens while it needs them.
		await deliver(commands, agent, () => agent.submitted.length > 0);
		await vi.advanceTimersByTimeAsync(1000);
		expect(agent.submitted).toEqual(['/colour']);
		expect(agent.line).toBe('');
		expect(commands.reading).toBe(false);
	});

	test('a stored list is taken as it was kept; an unreadable one counts as none', () => {
		const { commands } = setUp();
		commands.restart(JSON.stringify([{ cmd: '/colour', desc: 'pick a colour' }]));
		expect(commands.list).toEqual([{ cmd: '/colour', desc: 'pick a colour' }]);
		commands.restart('{not json');
		expect(commands.list).toBeNull();
	});

	// A new agent session (a new conversation, or the id of a new agent learnt) reads the menu
	// again; one that comes while the menu is open closes it first, so the next command is whole.
	test.each([
		{ name: 'after a finished reading', restartWhile: 'done' },
		{ name: 'while the menu is read', restartWhile: 'reading' }
	])('a new session: $name', async ({ restartWhile }) => {
		const { agent, commands } = setUp();
		commands.startReading();
		if (restartWhile === 'done') await deliver(commands, agent, () => !commands.reading);
		else commands.screen(agent.screen());
		commands.restart(null);
		expect(commands.reading).toBe(false);
		await vi.advanceTimersByTimeAsync(1000);
		expect(agent).toMatchObject({ line: '', menu: false });
		commands.startReading();
		expect(agent.menu).toBe(true);
		await deliver(commands, agent, () => !commands.reading);
		commands.run('/colour');
		await vi.advanceTimersByTimeAsync(1000);
		expect(agent.submitted).toEqual(['/colour']);
	});
});
