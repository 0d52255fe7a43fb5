import { afterEach, expect, test } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { bufferText } from './bufferText';
import { emulatorHistory } from './fixtures/emulatorHistory';
import { RESTORE_PIECE } from './storedHistory';

// A restored history goes in whole where the person looks at it, the quickest way; out of view
// in pieces, each cut after a line, so the page is free between them.

const terms: Terminal[] = [];
afterEach(() => terms.splice(0).forEach((t) => t.dispose()));

const lines = Array.from({ length: Math.ceil((1.5 * RESTORE_PIECE) / 40) }, (_, i) => `line ${i} `.padEnd(39, '.'));

test.each([
	['a shown pane', true, 1],
	['a pane out of view', false, 2]
])('%s: its history whole or in pieces as it is shown, and all of it', async (_name, shown, writes) => {
	const { term, history } = emulatorHistory(shown);
	terms.push(term);
	const pieces: string[] = [];
	const write = term.write.bind(term);
	term.write = (data: string | Uint8Array, done?: () => void) => {
		pieces.push(String(data));
		write(data, done);
	};
	await history.restore(lines.join('\n') + '\n');
	expect(pieces).toHaveLength(writes);
	// Each piece but the last ends at a line's end.
	for (const piece of pieces.slice(0, -1)) expect(piece.endsWith('\n')).toBe(true);
	const text = bufferText(term.buffer.active);
	expect(text.includes(`${lines[0]}\n${lines[1]}\n`)).toBe(true);
	expect(text.includes(lines[lines.length - 1])).toBe(true);
});
