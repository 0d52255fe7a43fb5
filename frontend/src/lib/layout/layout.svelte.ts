// The page's layout: sidebar, terminal area, the editor's collapsed state and note focus. The
// sizes live in the stored session; `editorCollapsed` also in "kivo:editorCollapsed".
import {
	SIDEBAR_DEFAULT,
	TERM_DEFAULT,
	dragSidebarWidth,
	dragTermHeight,
	type LayoutValues,
	type StoredLayout
} from './limits';

export class Layout {
	sidebarVisible = $state(true);
	sidebarWidth = $state(SIDEBAR_DEFAULT);
	termVisible = $state(true);
	termHeight = $state(TERM_DEFAULT);
	editorCollapsed = $state(true);
	noteFocus = $state(false);
	noteFold = $state(false);

	toggleSidebar(): void {
		this.sidebarVisible = !this.sidebarVisible;
	}

	toggleTerminal(): void {
		this.termVisible = !this.termVisible;
	}

	/** The sidebar width for a separator drag from `startX` to `x`. */
	dragSidebar(startWidth: number, startX: number, x: number): void {
		this.sidebarWidth = dragSidebarWidth(startWidth, startX, x);
	}

	/** The terminal height for a separator drag; nothing while the editor is collapsed. */
	dragTerminal(startHeight: number, startY: number, y: number, windowHeight: number): void {
		if (this.editorCollapsed) return;
		this.termHeight = dragTermHeight(startHeight, startY, y, windowHeight);
	}

	/** Takes the sizes of a stored session as they were stored, without the drag limits. */
	applyStored(layout: StoredLayout): void {
		if (layout.sidebarWidth !== undefined) this.sidebarWidth = layout.sidebarWidth;
		if (layout.termHeight !== undefined) this.termHeight = layout.termHeight;
		if (layout.termVisible !== undefined) this.termVisible = layout.termVisible;
	}

	values(): LayoutValues {
		return {
			sidebarWidth: this.sidebarWidth,
			termHeight: this.termHeight,
			termVisible: this.termVisible,
			editorCollapsed: this.editorCollapsed
		};
	}
}
