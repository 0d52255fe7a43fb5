// Timings of the palette for the benchmarks, measured inside the page.
import type { Palette } from './palette.svelte';
import { paletteResults, prepareFiles } from './results';

export function paletteBench(palette: Palette, root: () => string | null) {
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
		}
	};
}
