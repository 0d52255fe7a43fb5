import { describe, expect, test } from 'vitest';
import { TokenCounter } from './tokenCounter.svelte';

type Take = { lines: string[]; figure: number; active?: boolean };
const line40 = 'x'.repeat(39); // 39 characters and its line break: ten tokens

describe('TokenCounter', () => {
	test.each<{ name: string; takes: Take[]; counter: number; approximate: boolean }>([
		{
			name: "the screen's own figure when it is the larger",
			takes: [{ lines: [line40], figure: 1200 }],
			counter: 1200,
			approximate: false
		},
		{
			name: 'an estimate of four characters a token without a figure',
			takes: [{ lines: [line40, `y${line40.slice(1)}`], figure: 0 }],
			counter: 20,
			approximate: true
		},
		{
			name: 'a line seen again is not counted again',
			takes: [
				{ lines: [line40], figure: 0 },
				{ lines: [`  ${line40}  `, line40], figure: 0 }
			],
			counter: 10,
			approximate: true
		},
		{
			name: 'the figure never goes down while the agent works',
			takes: [
				{ lines: [], figure: 900 },
				{ lines: [], figure: 300 }
			],
			counter: 900,
			approximate: false
		},
		{
			name: 'an estimate overtaking the figure is approximate',
			takes: [
				{ lines: [], figure: 5 },
				{ lines: [line40], figure: 0 }
			],
			counter: 10,
			approximate: true
		},
		{
			name: 'a rest starts it again from nothing',
			takes: [
				{ lines: [line40], figure: 700 },
				{ lines: [], figure: 0, active: false },
				{ lines: [line40], figure: 0 }
			],
			counter: 10,
			approximate: true
		}
	])('$name', ({ takes, counter, approximate }) => {
		const c = new TokenCounter();
		for (const t of takes) c.take(t.lines, t.figure, t.active ?? true);
		expect({ counter: c.counter, approximate: c.approximate }).toEqual({ counter, approximate });
	});
});
