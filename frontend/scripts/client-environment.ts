// A test environment that is plain Node but transforms modules as the client does, so Svelte
// compiles components and `.svelte.ts` modules for the browser and their effects run.
import type { Environment } from 'vitest/environments';

export default <Environment>{
	name: 'client-node',
	viteEnvironment: 'client',
	setup() {
		return { teardown() {} };
	}
};
