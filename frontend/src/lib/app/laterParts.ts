// What the page loads after its first paint, in this order: a terminal is the likeliest first
// thing a person opens, then a file in the editor; a conversation comes with an agent.
import { conversationModule } from '../conversation/hostModule';
import { documentsModule } from '../editor/documentsModule';
import type { Loadable } from '../lazy/idleLoads';
import { terminalPaneModule } from '../terminal/paneModule';

export const LATER_PARTS: Loadable[] = [terminalPaneModule, documentsModule, conversationModule];
