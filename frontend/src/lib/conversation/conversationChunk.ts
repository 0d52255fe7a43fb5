// The conversation view with its transcript model and formatting: loaded when the first agent
// session offers its conversation (or in a pause after the first paint).
import { LazyModule } from '../lazy/lazyModule.svelte';

export const conversationChunk = new LazyModule(() => import('./ConversationHost.svelte'));
