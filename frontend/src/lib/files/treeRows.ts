// The file tree's rows as plain elements. The tree makes the rows that scroll into its margin on
// every scrolled frame and drops those that leave it; as Svelte blocks each such row cost about
// as much script as the whole frame's painting, made by hand from a cloned template a fraction.
// Names go in as text only, never as markup.
import { iconFor, parentOf, shownName, type TreeRow } from './treeModel';

export const CHEVRON_PATH = 'M6.5 4.5L10 8l-3.5 3.5';
const COPY_PATH = 'M5.5 5.5h8v8h-8ZM10.5 5.5v-3h-8v8h3';

/** Outlines on a 16 × 16 grid; the folder is filled, the others stroked (see FileTree's styles). */
const SHAPES = {
	folder: 'M1.5 4h4.5l1.5 1.5h7v7.5h-13Z',
	git: 'M8 1.5 14.5 8 8 14.5 1.5 8Z',
	book: 'M3 2.5h7.5l2.5 2.5v8.5H3ZM5.5 6h5M5.5 8.5h5M5.5 11h3',
	picture: 'M2 3h12v10H2ZM2 11l3.5-3.5 3 3 2-2L14 12',
	page: 'M3.5 1.5h6l3 3v10h-9ZM9.5 1.5v3h3'
} as const;

/** What a row shows besides its entry: the tree's selection, the active file and the pointer. */
export interface RowLook {
	selected: string | null;
	active: string | null;
	/** The row under the pointer, which alone holds its copy button. */
	hovered: string | null;
	/** The row whose path was just copied: its button shows a tick. */
	copied: string | null;
	/** The folder a drag from the desktop would copy into. */
	dropDir: string | null;
	isOpen(path: string): boolean;
	copyLabel: string;
	listFailed(error: string): string;
}

function template(html: string): HTMLElement {
	const t = document.createElement('template');
	t.innerHTML = html;
	return t.content.firstElementChild as HTMLElement;
}

let templates: { dir: HTMLElement; file: HTMLElement; badge: HTMLElement; sym: HTMLElement; copy: HTMLElement } | null = null;

function made() {
	const svg = (cls: string, size: number, d: string) =>
		`<svg class="${cls}" width="${size}" height="${size}" viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path d="${d}"/></svg>`;
	const row = (lead: string) =>
		`<div class="row" role="treeitem" tabindex="-1" data-testid="tree-row">${lead}<span class="name"></span></div>`;
	templates ??= {
		dir: template(row(`<span class="chev">${svg('', 11, CHEVRON_PATH)}</span>`)),
		file: template(row('<span class="spacer"></span>')),
		badge: template('<span class="file-badge"></span>'),
		sym: template(svg('file-sym', 14, '')),
		copy: template(`<button class="copy" tabindex="-1">${svg('line', 11, COPY_PATH)}</button>`)
	};
	return templates;
}

/** An entry's file-type icon: a coloured badge for code and data files, an outline otherwise. */
export function fileIcon(name: string, isDir: boolean): Element {
	const look = iconFor(name, isDir);
	const t = made();
	if (look.kind === 'badge') {
		const badge = t.badge.cloneNode(true) as HTMLElement;
		badge.textContent = look.text;
		badge.style.color = look.color;
		badge.style.background = look.background;
		return badge;
	}
	const sym = t.sym.cloneNode(true) as SVGElement;
	sym.classList.add(look.kind);
	sym.firstElementChild!.setAttribute('d', SHAPES[look.kind]);
	return sym;
}

/** One drawn row and what it shows now, so that an update touches only what changed. */
interface Drawn {
	el: HTMLElement;
	row: TreeRow;
	selected: boolean;
	active: boolean;
	open: boolean;
	dropTarget: boolean;
	copy: 'none' | 'button' | 'done';
	label: string;
}

const keyOf = (row: TreeRow) => (row.error ? '!' : '') + row.entry.path;

export class TreeRows {
	#box: HTMLElement;
	#drawn = new Map<string, Drawn>();
	#byElement = new WeakMap<Element, TreeRow>();

	constructor(box: HTMLElement) {
		this.#box = box;
	}

	/** The entry row an element of the tree belongs to, or null (the root row, an error row). */
	rowOf(target: EventTarget | null): TreeRow | null {
		const el = target instanceof Element ? target.closest('[data-testid="tree-row"]') : null;
		return el ? (this.#byElement.get(el) ?? null) : null;
	}

	/** Makes the box hold exactly `rows`, in order, each showing `look`. */
	update(rows: readonly TreeRow[], look: RowLook): void {
		const wanted = new Set<string>();
		for (const row of rows) wanted.add(keyOf(row));
		const focused = this.#box.contains(document.activeElement) ? document.activeElement : null;
		for (const [key, d] of this.#drawn) {
			if (!wanted.has(key)) {
				d.el.remove();
				this.#drawn.delete(key);
			}
		}
		// The box now holds a subsequence of `rows`: walk both, inserting what is missing or
		// out of place before the element that should come later.
		let cursor = this.#box.firstElementChild;
		for (const row of rows) {
			const key = keyOf(row);
			let d = this.#drawn.get(key);
			if (d && d.row !== row) {
				// The same path listed again: the element stays (it may be hovered, focused or
				// held by a caller); only a file that became a folder, or back, is drawn afresh.
				if (!row.error && d.row.entry.is_dir === row.entry.is_dir) {
					d.row = row;
					this.#byElement.set(d.el, row);
					d.el.style.paddingLeft = `${8 + 15 * row.depth}px`;
				} else {
					if (cursor === d.el) cursor = cursor.nextElementSibling;
					d.el.remove();
					d = undefined;
				}
			}
			if (!d) {
				d = this.#draw(row, look);
				this.#drawn.set(key, d);
			} else if (!row.error) this.#restyle(d, look);
			if (d.el === cursor) cursor = cursor.nextElementSibling;
			else this.#box.insertBefore(d.el, cursor);
		}
		// A row that went (renamed, trashed, scrolled away) while it had the focus hands it to the
		// tree, so the keys go on working there instead of being lost to the page.
		if (focused && !focused.isConnected) this.#box.closest<HTMLElement>('[role="tree"]')?.focus({ preventScroll: true });
	}

	clear(): void {
		this.#box.replaceChildren();
		this.#drawn.clear();
	}

	#draw(row: TreeRow, look: RowLook): Drawn {
		const pad = `${8 + 15 * row.depth}px`;
		if (row.error) {
			const el = document.createElement('div');
			const message = look.listFailed(row.error);
			el.className = 'row list-error';
			el.setAttribute('role', 'alert');
			el.dataset.testid = 'tree-error';
			el.title = message;
			el.style.paddingLeft = pad;
			const name = document.createElement('span');
			name.className = 'name';
			name.textContent = message;
			el.append(name);
			return { el, row, selected: false, active: false, open: false, dropTarget: false, copy: 'none', label: '' };
		}
		const entry = row.entry;
		const t = made();
		const el = (entry.is_dir ? t.dir : t.file).cloneNode(true) as HTMLElement;
		if (entry.name.startsWith('.')) el.classList.add('dotted');
		el.title = shownName(entry.path);
		el.dataset.path = entry.path;
		el.dataset.dropDir = entry.is_dir ? entry.path : parentOf(entry.path);
		el.style.paddingLeft = pad;
		const name = el.lastElementChild!;
		name.textContent = shownName(entry.name);
		el.insertBefore(fileIcon(entry.name, entry.is_dir), name);
		this.#byElement.set(el, row);
		const d: Drawn = { el, row, selected: false, active: false, open: false, dropTarget: false, copy: 'none', label: '' };
		el.setAttribute('aria-selected', 'false');
		if (entry.is_dir) el.setAttribute('aria-expanded', 'false');
		this.#restyle(d, look);
		return d;
	}

	/** Brings a row's selection, active mark, open chevron and copy button to `look`. */
	#restyle(d: Drawn, look: RowLook): void {
		const { el } = d;
		const path = d.row.entry.path;
		const selected = look.selected === path;
		if (selected !== d.selected) {
			d.selected = selected;
			el.classList.toggle('selected', selected);
			el.setAttribute('aria-selected', String(selected));
		}
		if (d.row.entry.is_dir) {
			const open = look.isOpen(path);
			if (open !== d.open) {
				d.open = open;
				el.firstElementChild!.classList.toggle('open', open);
				el.setAttribute('aria-expanded', String(open));
			}
			const dropTarget = look.dropDir === path;
			if (dropTarget !== d.dropTarget) {
				d.dropTarget = dropTarget;
				el.classList.toggle('drop-target', dropTarget);
			}
		}
		const copy = look.copied === path ? 'done' : look.hovered === path ? 'button' : 'none';
		if (copy !== d.copy || (copy !== 'none' && look.copyLabel !== d.label)) {
			el.querySelector('.copy')?.remove();
			el.classList.toggle('with-copy', copy !== 'none');
			if (copy !== 'none') {
				const button = made().copy.cloneNode(true) as HTMLElement;
				button.title = look.copyLabel;
				button.setAttribute('aria-label', look.copyLabel);
				if (copy === 'done') {
					button.classList.add('done');
					button.textContent = '✓';
				}
				// Before the active mark, when there is one.
				el.insertBefore(button, el.querySelector('.active-dot'));
			}
			d.copy = copy;
			d.label = look.copyLabel;
		}
		const active = look.active === path;
		if (active !== d.active) {
			d.active = active;
			el.classList.toggle('active', active);
			if (active) {
				const dot = document.createElement('span');
				dot.className = 'active-dot';
				el.append(dot);
			} else el.querySelector('.active-dot')?.remove();
		}
	}
}
