import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	build: {
		// The shell refuses eval and foreign scripts; keep the output plain modules.
		target: 'es2022',
		sourcemap: false
	},
	test: {
		include: ['src/**/*.test.ts'],
		environment: 'node'
	}
});
