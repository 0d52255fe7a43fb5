// The editor, with CodeMirror and its languages, which builds the tabs' documents and shows them:
// a fresh start shows no document, so it loads when a tab is first shown (or in a pause after the
// first paint).
import { LazyModule } from '../lazy/lazyModule.svelte';

export type DocumentsModule = typeof import('./documentEditor');

export const documentsChunk = new LazyModule<DocumentsModule>(() => import('./documentEditor'));
