// Timings for the benchmarks, measured inside the page so WebDriver's round trips stay out of
// them. Installed with the test hooks, only while WebDriver drives the window.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { commandCalls, invoke } from '../../ipc/invoke';
import { decodeBase64, type PreviewBytes } from '../../editor/previewUrls';
import { loadPdf } from '../../editor/pdfLoader';
import { bareBench } from './bareBench';
import { switchPhases } from './switchPhases';
import { openStep, recordOpenSteps, takeOpenSteps } from '../../editor/openSteps';
import { pageCanvas, pixelRatio, renderWidth } from '../../editor/pdfLayout';
import type { AppState } from '../appState.svelte';
import { painted, until } from '../../bench/frames';
import { paletteBench } from './paletteBench';
import { conversationBench } from './conversationBench';

const firstLineShown = (line: string) => () => document.querySelector('.editor-host .cm-line')?.textContent === line;

/** Wraps each named method of `target` (on the instance) so the time spent in it adds to `spent[name]`. */
function timeMethods(target: object, names: string[], spent: Record<string, number>): void {
	const methods = target as Record<string, (...args: unknown[]) => unknown>;
	for (const name of names) {
		const original = methods[name];
		// A timing of a method that is gone would record nothing and say nothing.
		if (typeof original !== 'function') throw new Error(`benchHooks: no method ${name} to time`);
		methods[name] = function (this: unknown, ...args: unknown[]) {
			const t0 = performance.now();
			try {
				return original.apply(this, args);
			} finally {
				spent[name] = (spent[name] ?? 0) + performance.now() - t0;
			}
		};
	}
}

export function benchHooks(app: AppState) {
	const bare = bareBench();
	// What a traced switch spent in each step of the tabs' own switch, once the trace asks.
	const switchSteps: Record<string, number> = {};
	let stepsTimed = false;
	const keyTimes: number[] = [];
	// Each key's time in three: its handling (the key's events and the editor's update, up to the
	// end of its input event's reactions), the wait from then to its frame's first callback, and
	// the frame (its callbacks, style, layout, paint and the painted area handed to the app).
	const keyPhases: { handled: number; toFrame: number; frame: number }[] = [];
	let handledAt = 0;
	// What the page's own reactions to an edit spent while keys were watched, by method.
	const keySteps: Record<string, number> = {};
	let lastKey = -1;
	let watching = false;
	return {
		conversation: conversationBench,
		/** The page's command calls so far, by name. */
		commandCalls,
		bare,
		/**
		 * Opens a file into a tab: `ms` until its first line is painted, `wholeMs` until its whole
		 * text is in and painted (editable from then on), with what each step took; closes it again.
		 */
		async openTimed(path: string, firstLine: string): Promise<{ ms: number; wholeMs: number; steps: Record<string, number> }> {
			recordOpenSteps();
			const t0 = performance.now();
			const opening = app.tabs.openFile(path);
			await until(firstLineShown(firstLine));
			openStep('shown');
			const t1 = await painted();
			openStep('painted');
			await opening;
			const t2 = await painted();
			openStep('whole painted');
			const steps = takeOpenSteps();
			await app.tabs.closing.close(path);
			return { ms: t1 - t0, wholeMs: t2 - t0, steps };
		},
		/** A bare CodeMirror view of the same text made from memory, until painted, with its steps. */
		async viewTimed(text: string): Promise<{ ms: number; steps: Record<string, number> }> {
			const host = document.createElement('div');
			host.style.cssText = 'position:fixed;inset:0;z-index:1000;background:#000';
			document.body.append(host);
			recordOpenSteps();
			const t0 = performance.now();
			const state = EditorState.create({ doc: text });
			openStep('state');
			const view = new EditorView({ parent: host, state });
			openStep('view');
			const t1 = await painted();
			openStep('painted');
			const steps = takeOpenSteps();
			view.destroy();
			host.remove();
			return { ms: t1 - t0, steps };
		},
		/** The file's text over the bridge alone: the read_file answer, as the open asks for it. */
		async readTimed(path: string, root: string): Promise<number> {
			const t0 = performance.now();
			await invoke<string>('read_file', { path, root });
			return performance.now() - t0;
		},
		/** WebKit's own delivery of `text`: a bare script message there and back, no command behind it. */
		async echoTimed(text: string): Promise<number> {
			const t0 = performance.now();
			await (
				window as unknown as { webkit: { messageHandlers: Record<string, { postMessage(v: unknown): Promise<unknown> }> } }
			).webkit.messageHandlers.kivoecho.postMessage(text);
			return performance.now() - t0;
		},
		/** Records, for every key press from now on, the time to the next painted frame; a new call starts a new record. */
		watchKeys(): void {
			keyTimes.length = 0;
			keyPhases.length = 0;
			for (const k of Object.keys(keySteps)) delete keySteps[k];
			// One listener for the page's life: a second would time every key twice.
			if (watching) return;
			watching = true;
			timeMethods(app.notes, ['changed'], keySteps);
			timeMethods(app.tabs, ['byId'], keySteps);
			timeMethods(app.tabs.docs, ['hasText'], keySteps);
			// The editor reads a typed character from the page's mutations, whose reactions were
			// queued before the input event's: a reaction queued by its last listener comes after.
			window.addEventListener('input', () => queueMicrotask(() => (handledAt = performance.now())));
			window.addEventListener(
				'keydown',
				() => {
					const t0 = performance.now();
					lastKey = t0;
					let frameAt = 0;
					handledAt = t0;
					requestAnimationFrame(() => (frameAt = performance.now()));
					void painted().then((t1) => {
						keyTimes.push(t1 - t0);
						const handled = Math.min(Math.max(handledAt, t0), frameAt);
						keyPhases.push({ handled: handled - t0, toFrame: frameAt - handled, frame: t1 - frameAt });
					});
				},
				{ capture: true }
			);
		},
		keyTimes: () => [...keyTimes],
		keyPhases: () => [...keyPhases],
		keySteps: () => ({ ...keySteps }),
		/** The shown document's length, read without copying its text while keys are timed. */
		shownLength: () => app.tabs.docs.view?.state.doc.length ?? 0,
		/** Activates a tab until its first line is painted. */
		async switchTimed(id: string, firstLine: string): Promise<number> {
			const t0 = performance.now();
			app.tabs.activateTab(id);
			await until(firstLineShown(firstLine), {
				seen: () => `(active tab ${app.tabs.activeId}, first line shown: ${document.querySelector('.editor-host .cm-line')?.textContent})`
			});
			return (await painted()) - t0;
		},
		/** Activates a tab, and answers where the time until its frame was painted went, step by step. */
		async switchPhases(id: string) {
			if (!stepsTimed) {
				timeMethods(app.tabs, ['markTabSeen'], switchSteps);
				timeMethods(app.tabs.storage, ['saveList'], switchSteps);
				timeMethods(app.tabs.docs, ['activateDoc'], switchSteps);
				stepsTimed = true;
			}
			for (const k of Object.keys(switchSteps)) delete switchSteps[k];
			const phases = await switchPhases(
				() => app.tabs.activateTab(id),
				bare.clock,
				() => app.tabs.docs.view?.dom
			);
			return { ...phases, steps: { ...switchSteps } };
		},
		/** A PDF opened into a tab until its first page is drawn; closes it again. */
		async pdfTimed(path: string): Promise<number> {
			const t0 = performance.now();
			await app.tabs.openFile(path);
			await until(() => document.querySelector('.pdf-pages')?.getAttribute('data-drawn') !== null);
			const t1 = await painted();
			await app.tabs.closing.close(path);
			return t1 - t0;
		},
		/** pdf.js's own open and render of the first page from bytes in memory, at the same size. */
		async pdfReference(path: string, root: string): Promise<number> {
			const preview = await invoke<PreviewBytes>('read_preview', { path, root });
			const bytes = decodeBase64(preview!.base64);
			const pdfjs = await loadPdf();
			const host = document.createElement('div');
			host.style.cssText = 'position:fixed;inset:0;z-index:1000;background:#000;overflow:auto';
			document.body.append(host);
			const t0 = performance.now();
			const doc = await pdfjs.getDocument({ data: bytes, isEvalSupported: false }).promise;
			const page = await doc.getPage(1);
			const base = page.getViewport({ scale: 1 });
			const size = pageCanvas(base.width, base.height, renderWidth(host.clientWidth), pixelRatio(devicePixelRatio));
			const canvas = document.createElement('canvas');
			canvas.width = size.pixelWidth;
			canvas.height = size.pixelHeight;
			host.append(canvas);
			await page.render({ canvasContext: canvas.getContext('2d')!, viewport: page.getViewport({ scale: size.scale }) }).promise;
			const t1 = await painted();
			await doc.destroy();
			host.remove();
			return t1 - t0;
		},
		lastKey: () => lastKey,
		watchStats: () => app.watcher.stats,
		palette: paletteBench(app.palette, () => app.projects.active?.root ?? null),
		/** Every gap between animation frames during the next `ms` milliseconds. */
		async frameIntervals(ms: number): Promise<number[]> {
			const gaps: number[] = [];
			let last = await new Promise<number>((r) => requestAnimationFrame(r));
			const end = last + ms;
			while (last < end) {
				const now = await new Promise<number>((r) => requestAnimationFrame(r));
				gaps.push(now - last);
				last = now;
			}
			return gaps;
		},
		/** The longest gap between animation frames during the next `ms` milliseconds. */
		async longestFrameGap(ms: number): Promise<number> {
			let last = performance.now();
			let longest = 0;
			const end = last + ms;
			while (last < end) {
				const now = await new Promise<number>((r) => requestAnimationFrame(r));
				longest = Math.max(longest, now - last);
				last = now;
			}
			return longest;
		}
	};
}
