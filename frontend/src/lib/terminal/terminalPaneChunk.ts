// The terminal pane and xterm.js with it: a fresh start has no terminal, so they load when the
// first session's pane mounts (or in a pause after the first paint).
import { LazyModule } from '../lazy/lazyModule.svelte';

export const terminalPaneChunk = new LazyModule(() => import('./TerminalPane.svelte'));
