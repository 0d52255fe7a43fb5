// The editor benchmark's references: bare CodeMirror views (no extensions, nothing of the app's
// around them) laid over the editor's own place in the page, so typing into them and switching
// among them show what CodeMirror and the page's painting cost alone, next to the app doing the same.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { painted, until } from '../bench/frames';

/** An opaque box over the editor host's rectangle (the whole window without one). */
function overlay(): HTMLElement {
	const r = document.querySelector('.editor-host')?.getBoundingClientRect();
	const box = document.createElement('div');
	const place = r ? `left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px` : 'inset:0';
	box.style.cssText = `position:fixed;${place};z-index:1000;background:#000`;
	document.body.append(box);
	return box;
}

function bareView(text: string): EditorView {
	const view = new EditorView({ state: EditorState.create({ doc: text }) });
	view.dom.style.height = '100%';
	return view;
}

export function bareBench() {
	let box: HTMLElement | null = null;
	let typing: EditorView | null = null;
	let views: EditorView[] = [];
	let shown: EditorView | null = null;
	const close = () => {
		typing?.destroy();
		for (const v of views) v.destroy();
		box?.remove();
		box = typing = shown = null;
		views = [];
	};
	return {
		/** A bare view of `text` over the editor, focused at its end, to type into next; resolves once painted. */
		async typeInto(text: string): Promise<void> {
			close();
			box = overlay();
			typing = bareView(text);
			box.append(typing.dom);
			typing.dispatch({ selection: { anchor: text.length }, scrollIntoView: true });
			typing.focus();
			await painted();
		},
		/** The bare view's text, to tell when every typed key has arrived. */
		typedText: () => typing?.state.doc.toString() ?? null,
		/** Bare views of `texts` over the editor, each shown once, ready to be switched among. */
		async makeTabs(texts: string[]): Promise<void> {
			close();
			box = overlay();
			views = texts.map(bareView);
			for (let i = 0; i < views.length; i++) this.show(i);
			await painted();
		},
		/** Puts view `i` into the box in place of the shown one, as the app's tab switch does. */
		show(i: number): void {
			const view = views[i];
			if (!box || !view || view === shown) return;
			shown?.dom.remove();
			box.append(view.dom);
			view.focus();
			shown = view;
		},
		/** Shows view `i` until its first line is painted. */
		async switchTimed(i: number, firstLine: string): Promise<number> {
			const t0 = performance.now();
			this.show(i);
			await until(() => box?.querySelector('.cm-line')?.textContent === firstLine);
			return (await painted()) - t0;
		},
		close
	};
}
