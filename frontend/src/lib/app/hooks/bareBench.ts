// The editor benchmark's references: bare CodeMirror views (no extensions, nothing of the app's
// around them) standing in the editor's own host in place of the app's view, so typing into them
// and switching among them show what CodeMirror costs in that place alone: the same card, the same
// translucent page behind it, next to the app doing the same. (An opaque box laid over the
// editor's place paints about half as much for each key here: nothing behind it shows through.)
import { EditorState, Text, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { painted, until } from '../../bench/frames';
import { switchPhases } from './switchPhases';
import { addOn, addOnNames, codeDocumentAddOns, largeDocumentAddOns, type AddOnName } from './benchAddOns';

/** The editor host with the app's own view hidden in it, or an opaque box over the window without one. */
function place(): { box: HTMLElement; restore: () => void } {
	const host = document.querySelector<HTMLElement>('.editor-host');
	if (!host) {
		const box = document.createElement('div');
		box.style.cssText = 'position:fixed;inset:0;z-index:1000;background:#000';
		document.body.append(box);
		return { box, restore: () => box.remove() };
	}
	// Hidden over the editor's own `display: flex !important`: hidden without it, the app's view
	// stayed on show and the bare views were laid out below it, out of sight, painting nothing.
	const hidden = [...host.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.style.display !== 'none');
	for (const c of hidden) c.style.setProperty('display', 'none', 'important');
	return { box: host, restore: () => hidden.forEach((c) => c.style.removeProperty('display')) };
}

// The last text typed into, split into lines once: a view made anew for each run would otherwise
// leave a large document's lines behind it each time, for the collector to take during the next.
let lastTyped: { text: string; doc: Text } | null = null;

function docOf(text: string): Text {
	if (lastTyped?.text !== text) lastTyped = { text, doc: Text.of(text.split('\n')) };
	return lastTyped.doc;
}

function bareView(text: string | Text, extensions: Extension = []): EditorView {
	const view = new EditorView({ state: EditorState.create({ doc: text, extensions }) });
	view.dom.style.height = '100%';
	return view;
}

type Timed = 'update' | 'measure';

/**
 * How a switch puts one view in the place of another: `remove` takes the shown view's editor out
 * of the page, as the app does; `hidden` keeps every view shown once in the page, the others
 * stacked under it with their contents skipped (`content-visibility: hidden`), so the engine may
 * keep their styles and layout for when they are shown again.
 */
export type SwitchWay = 'remove' | 'hidden';

/**
 * The time every view spends in its updates (its plugins and drawn lines after a transaction)
 * and its measures (layout read back, then written) from the last `reset` on: set against the
 * page process's CPU, it tells the editor's own work from what the page around it does. The
 * views' methods are wrapped at the first `reset`, so only a benchmark that asks pays for it.
 */
function editorClock() {
	const spent: Record<Timed, number> = { update: 0, measure: 0 };
	let installed = false;
	let depth = 0;
	const install = () => {
		const proto = EditorView.prototype as unknown as Record<Timed, (...args: unknown[]) => unknown>;
		for (const name of ['update', 'measure'] as const) {
			const original = proto[name];
			proto[name] = function (this: EditorView, ...args: unknown[]) {
				// An update made inside a measure counts as the measure's, and the other way round.
				if (depth > 0) return original.apply(this, args);
				depth++;
				const t0 = performance.now();
				try {
					return original.apply(this, args);
				} finally {
					depth--;
					spent[name] += performance.now() - t0;
				}
			};
		}
		installed = true;
	};
	return {
		reset(): void {
			if (!installed) install();
			spent.update = spent.measure = 0;
		},
		read: (): Record<Timed, number> => ({ ...spent })
	};
}

export function bareBench() {
	let box: HTMLElement | null = null;
	let restore: (() => void) | null = null;
	let typing: EditorView | null = null;
	let views: EditorView[] = [];
	let shown: EditorView | null = null;
	let way: SwitchWay = 'remove';
	const close = () => {
		typing?.destroy();
		for (const v of views) v.destroy();
		restore?.();
		box = typing = shown = null;
		restore = null;
		views = [];
	};
	return {
		clock: editorClock(),
		/** The add-ons `typeInto` and `makeTabs` know, those a large code document has and those a smaller one has. */
		addOns: { each: addOnNames, largeDocument: largeDocumentAddOns, codeDocument: codeDocumentAddOns },
		/**
		 * A bare view of `text` in the editor's place, focused at its end, to type into next; resolves
		 * once painted. `addOns` names the editor's own extensions to build it with, to tell what each costs.
		 */
		async typeInto(text: string, addOns: AddOnName[] = []): Promise<void> {
			close();
			const extensions = await Promise.all(addOns.map(addOn));
			({ box, restore } = place());
			typing = bareView(docOf(text), extensions);
			box.append(typing.dom);
			typing.dispatch({ selection: { anchor: text.length }, scrollIntoView: true });
			typing.focus();
			await painted();
		},
		/** The bare view's length, to tell when every typed key has arrived (never a copy of its text: a poll must not cost the keys a frame). */
		typedLength: () => typing?.state.doc.length ?? 0,
		/**
		 * Bare views of `texts` in the editor's place, each shown once, ready to be switched among;
		 * `addOns` names the editor's own extensions to build them with, to tell what each costs a switch.
		 */
		async makeTabs(texts: string[], addOns: AddOnName[] = [], how: SwitchWay = 'remove'): Promise<void> {
			close();
			way = how;
			const extensions = await Promise.all(addOns.map(addOn));
			({ box, restore } = place());
			views = texts.map((t) => bareView(t, extensions));
			// Stacked in the box (over the editor's own `position: relative !important`).
			if (way === 'hidden')
				for (const v of views) {
					v.dom.style.setProperty('position', 'absolute', 'important');
					v.dom.style.inset = '0';
					v.dom.style.contentVisibility = 'hidden';
				}
			for (let i = 0; i < views.length; i++) this.show(i);
			await painted();
		},
		/** Puts view `i` into the box in place of the shown one, as the app's tab switch does. */
		show(i: number): void {
			const view = views[i];
			if (!box || !view || view === shown) return;
			if (way === 'hidden') {
				if (shown) shown.dom.style.contentVisibility = 'hidden';
				if (view.dom.parentNode !== box) box.append(view.dom);
				view.dom.style.contentVisibility = 'visible';
			} else {
				shown?.dom.remove();
				box.append(view.dom);
			}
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
		/** Shows view `i`, and answers where the time until its frame was painted went. */
		switchPhases(i: number) {
			return switchPhases(
				() => this.show(i),
				this.clock,
				() => shown?.dom
			);
		},
		close
	};
}
