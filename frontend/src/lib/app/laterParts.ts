// What the page loads after its first paint, in this order: a terminal is the likeliest first
// thing a person opens, then a file in the editor; a conversation comes with an agent.
import { conversationChunk } from '../conversation/conversationChunk';
import { documentsChunk } from '../editor/documentsChunk';
import type { Loadable } from '../lazy/idleLoads';
import { terminalPaneChunk } from '../terminal/terminalPaneChunk';

export const LATER_PARTS: Loadable[] = [terminalPaneChunk, documentsChunk, conversationChunk];
