// The editor benchmark's references: bare CodeMirror views (no extensions, nothing of the app's
// around them) standing in the editor's own host in place of the app's view, so typing into them
// and switching among them show what CodeMirror costs in that place alone: the same card, the same
// translucent page behind it, next to the app doing the same. (An opaque box laid over the
// editor's place paints about half as much for each key here: nothing behind it shows through.)
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { painted, until } from '../bench/frames';

/** The editor host with the app's own view hidden in it, or an opaque box over the window without one. */
function place(): { box: HTMLElement; restore: () => void } {
	const host = document.querySelector<HTMLElement>('.editor-host');
	if (!host) {
		const box = document.createElement('div');
		box.style.cssText = 'position:fixed;inset:0;z-index:1000;background:#000';
		document.body.append(box);
		return { box, restore: () => box.remove() };
	}
	const hidden = [...host.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.style.display !== 'none');
	for (const c of hidden) c.style.display = 'none';
	return { box: host, restore: () => hidden.forEach((c) => (c.style.display = '')) };
}

function bareView(text: string): EditorView {
	const view = new EditorView({ state: EditorState.create({ doc: text }) });
	view.dom.style.height = '100%';
	return view;
}

export function bareBench() {
	let box: HTMLElement | null = null;
	let restore: (() => void) | null = null;
	let typing: EditorView | null = null;
	let views: EditorView[] = [];
	let shown: EditorView | null = null;
	const close = () => {
		typing?.destroy();
		for (const v of views) v.destroy();
		restore?.();
		box = typing = shown = null;
		restore = null;
		views = [];
	};
	return {
		/** A bare view of `text` in the editor's place, focused at its end, to type into next; resolves once painted. */
		async typeInto(text: string): Promise<void> {
			close();
			({ box, restore } = place());
			typing = bareView(text);
			box.append(typing.dom);
			typing.dispatch({ selection: { anchor: text.length }, scrollIntoView: true });
			typing.focus();
			await painted();
		},
		/** The bare view's length, to tell when every typed key has arrived (never a copy of its text: a poll must not cost the keys a frame). */
		typedLength: () => typing?.state.doc.length ?? 0,
		/** Bare views of `texts` in the editor's place, each shown once, ready to be switched among. */
		async makeTabs(texts: string[]): Promise<void> {
			close();
			({ box, restore } = place());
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
			await until(() => views[i]?.dom.querySelector('.cm-line')?.textContent === firstLine);
			return (await painted()) - t0;
		},
		close
	};
}
