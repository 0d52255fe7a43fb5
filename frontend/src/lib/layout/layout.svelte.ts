// The page's layout: sidebar, terminal area, the editor's collapsed state and note focus. The
// sizes live in the stored session; `editorCollapsed` also in "kivo:editorCollapsed".
import { SIDEBAR_DEFAULT, TERM_DEFAULT, dragSidebarWidth, dragTermHeight, type LayoutValues, type StoredLayout } from './limits';

export class Layout {
	#sidebarVisible = $state(true);
	#sidebarWidth = $state(SIDEBAR_DEFAULT);
	#termVisible = $state(true);
	#termHeight = $state(TERM_DEFAULT);
	#editorCollapsed = $state(true);
	#noteFocus = $state(false);
	#noteFold = $state(false);

	get sidebarVisible(): boolean {
		return this.#sidebarVisible;
	}
	get sidebarWidth(): number {
		return this.#sidebarWidth;
	}
	get termVisible(): boolean {
		return this.#termVisible;
	}
	get termHeight(): number {
		return this.#termHeight;
	}
	get editorCollapsed(): boolean {
		return this.#editorCollapsed;
	}
	/** A context note fills the main column (the other cards stay out of the way until it ends). */
	get noteFocus(): boolean {
		return this.#noteFocus;
	}
	/** The veil over the rest of the window while a note is focused; it goes before the focus ends. */
	get noteFold(): boolean {
		return this.#noteFold;
	}

	toggleSidebar(): void {
		this.#sidebarVisible = !this.#sidebarVisible;
	}

	toggleTerminal(): void {
		this.#termVisible = !this.#termVisible;
	}

	showTerminal(): void {
		this.#termVisible = true;
	}

	hideTerminal(): void {
		this.#termVisible = false;
	}

	collapseEditor(): void {
		this.#editorCollapsed = true;
	}

	expandEditor(): void {
		this.#editorCollapsed = false;
	}

	/** Takes the collapsed state a stored session or preference settled on. */
	setEditorCollapsed(collapsed: boolean): void {
		this.#editorCollapsed = collapsed;
	}

	/** A note takes the main column, the veil drawn over the rest. */
	enterNoteFocus(): void {
		this.#noteFocus = true;
		this.#noteFold = true;
	}

	/** The veil goes; the note keeps the column until `endNoteFocus`. */
	unfoldNote(): void {
		this.#noteFold = false;
	}

	endNoteFocus(): void {
		this.#noteFocus = false;
		this.#noteFold = false;
	}

	/** The sidebar width for a separator drag from `startX` to `x`. */
	dragSidebar(startWidth: number, startX: number, x: number): void {
		this.#sidebarWidth = dragSidebarWidth(startWidth, startX, x);
	}

	/** The terminal height for a separator drag; nothing while the editor is collapsed. */
	dragTerminal(startHeight: number, startY: number, y: number, windowHeight: number): void {
		if (this.#editorCollapsed) return;
		this.#termHeight = dragTermHeight(startHeight, startY, y, windowHeight);
	}

	/** Takes the sizes of a stored session as they were stored, without the drag limits. */
	applyStored(layout: StoredLayout): void {
		if (layout.sidebarWidth !== undefined) this.#sidebarWidth = layout.sidebarWidth;
		if (layout.termHeight !== undefined) this.#termHeight = layout.termHeight;
		if (layout.termVisible !== undefined) this.#termVisible = layout.termVisible;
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
