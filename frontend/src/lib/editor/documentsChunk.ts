// The editor's documents with CodeMirror and its languages: a fresh start shows no document, so
// they load when a tab is first shown (or in a pause after the first paint).
import { LazyModule } from '../lazy/lazyModule.svelte';

export type DocumentsModule = typeof import('./editorDocuments');

export const documentsChunk = new LazyModule<DocumentsModule>(() => import('./editorDocuments'));
