// Timings of the palette for the benchmarks, measured inside the page.
import type { Palette } from '../../palette/palette.svelte';
import { paletteResults, prepareFiles, RESULT_LIMIT } from '../../palette/results';

/**
 * The keystroke reference: a bare text field over a plain list laid on the palette's own input
 * and list, whose rows take, on each input, the texts the palette shows for that query (ranked
 * beforehand). Typing into it costs what WebKit takes to repaint the same rows in the same place,
 * without the palette's ranking, its component or its look.
 */
function plainList(answers: Map<string, { label: string; hint: string }[]>): () => void {
	const field = document.querySelector('[data-testid="palette-input"]')?.getBoundingClientRect();
	const list = document.querySelector('[data-testid="palette-list"]')?.getBoundingClientRect();
	if (!field || !list) throw new Error('the palette is not open');
	const box = document.createElement('div');
	box.id = 'bench-plain-list';
	box.style.cssText = `position:fixed;left:${field.left}px;top:${field.top}px;width:${field.width}px;z-index:1000;background:#151726;color:#9aa0b4;font:13px sans-serif`;
	const input = document.createElement('input');
	input.style.cssText = `display:block;box-sizing:border-box;width:100%;height:${field.height}px;font:14px sans-serif`;
	const rows = document.createElement('div');
	rows.style.cssText = `height:${list.height}px;overflow:hidden;padding:6px;box-sizing:border-box`;
	const cells: [HTMLElement, HTMLElement][] = [];
	for (let i = 0; i < RESULT_LIMIT; i++) {
		const row = document.createElement('div');
		row.style.cssText = 'height:31px;padding:7px 10px;box-sizing:border-box;white-space:nowrap;overflow:hidden';
		const label = document.createElement('span');
		const hint = document.createElement('span');
		hint.style.cssText = 'margin-left:10px;font-size:11.5px';
		row.append(label, hint);
		rows.append(row);
		cells.push([label, hint]);
	}
	input.addEventListener('input', () => {
		const items = answers.get(input.value) ?? [];
		cells.forEach(([label, hint], i) => {
			label.textContent = items[i]?.label ?? '';
			hint.textContent = items[i]?.hint ?? '';
		});
	});
	box.append(input, rows);
	document.body.append(box);
	input.focus();
	return () => box.remove();
}

export function paletteBench(palette: Palette, root: () => string | null) {
	let closePlain: (() => void) | null = null;
	return {
		/** How many files the open palette lists. */
		fileCount: () => palette.files.length,
		files: () => palette.files,
		/** Milliseconds of one ranking of the palette's files for `query` (the list prepared beforehand). */
		rankTimed(query: string, runs = 1): number {
			const prepared = prepareFiles(palette.files, new Map(), root());
			const t0 = performance.now();
			for (let i = 0; i < runs; i++) paletteResults(query, prepared, []);
			return (performance.now() - t0) / runs;
		},
		/** Lays the plain list over the open palette, its rows ranked beforehand for `queries`, its field focused holding `value`. */
		plainList(queries: string[], value: string): void {
			closePlain?.();
			const prepared = prepareFiles(palette.files, new Map(), root());
			const answers = new Map(queries.map((q) => [q, paletteResults(q, prepared, [])]));
			closePlain = plainList(answers);
			const input = document.querySelector('#bench-plain-list input') as HTMLInputElement;
			input.value = value;
			input.dispatchEvent(new Event('input'));
		},
		closePlainList(): void {
			closePlain?.();
			closePlain = null;
		}
	};
}
