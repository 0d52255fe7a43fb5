import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
	plugins: [sveltekit()],
	// Tests take Svelte's client build (with the client environment below), so effects run.
	resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
	build: {
		// The shell refuses eval and foreign scripts; keep the output plain modules.
		target: 'es2022',
		sourcemap: false
	},
	test: {
		include: ['src/**/*.test.ts'],
		// Node, but modules compiled for the client: effects run as they do in the page.
		environment: './scripts/client-environment.ts'
	}
}));
