// The find panel (Ctrl+F) and the go-to-line dialog in the interface's language and the theme's
// look. The library draws them from its phrases, which are looked up here in the text tables
// each time one is drawn, so a panel opened after a language switch speaks the new language;
// a panel open at the switch is drawn again, its query, options and focus kept.
import { closeSearchPanel, getSearchQuery, openSearchPanel, searchPanelOpen, setSearchQuery } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';
import { untrack } from 'svelte';
import type { TextKey } from '../../i18n/en';
import { currentLang, translate } from '../../i18n/i18n.svelte';
import { focusAtSelection } from '../viewHost';

/** Every phrase of the library's find panel, go-to-line dialog and their announcements, with the text that stands for it. */
export const FIND_PHRASES = {
	Find: 'findField',
	Replace: 'findReplaceField',
	next: 'findNext',
	previous: 'findPrevious',
	all: 'findAll',
	'match case': 'findMatchCase',
	regexp: 'findRegexp',
	'by word': 'findByWord',
	replace: 'findReplace',
	'replace all': 'findReplaceAll',
	close: 'closeTip',
	'current match': 'findCurrentMatch',
	'on line': 'findOnLine',
	'replaced match on line $': 'findReplacedOne',
	'replaced $ matches': 'findReplacedMany',
	'Go to line': 'goToLine',
	go: 'goToLineGo'
} as const satisfies Record<string, TextKey>;

// Each phrase a getter: the library asks for a phrase when it draws, and gets it in the language
// of that moment, with no document reconfigured at a switch.
const phrases: Record<string, string> = {};
for (const [phrase, key] of Object.entries(FIND_PHRASES)) {
	Object.defineProperty(phrases, phrase, { enumerable: true, get: () => translate(key) });
}

/** Where the keyboard's focus was in a panel about to be drawn again. */
interface FocusPlace {
	name: string;
	start: number | null;
	end: number | null;
}

/** Draws an open find panel again in the current language, with its query and the focus where they were. */
function redraw(view: EditorView): void {
	if (!searchPanelOpen(view.state)) return;
	const query = getSearchQuery(view.state);
	const active = view.root.activeElement as HTMLElement | null;
	const panel = view.dom.querySelector('.cm-search');
	const inPanel = active && panel?.contains(active) ? active : null;
	const place: FocusPlace | null = inPanel
		? inPanel instanceof HTMLInputElement && inPanel.type === 'text'
			? { name: inPanel.name, start: inPanel.selectionStart, end: inPanel.selectionEnd }
			: { name: inPanel.getAttribute('name') ?? '', start: null, end: null }
		: null;
	const editorFocused = view.hasFocus;
	closeSearchPanel(view);
	// Opening takes the selection as the query; the query the panel had is put back.
	openSearchPanel(view);
	view.dispatch({ effects: setSearchQuery.of(query) });
	// A panel drawn in the page takes the focus for its field; it goes back where it was.
	const fresh = view.dom.querySelector('.cm-search');
	const target = place ? fresh?.querySelector<HTMLElement>(`[name="${CSS.escape(place.name)}"]`) : null;
	const now = view.root.activeElement as HTMLElement | null;
	if (target) {
		target.focus();
		if (target instanceof HTMLInputElement && place?.start != null) target.setSelectionRange(place.start, place.end);
	} else if (place || now === active) {
		// Focus in the panel stays in the new one's field; focus elsewhere never moved.
		return;
	} else if (editorFocused) {
		focusAtSelection(view);
	} else if (active?.isConnected && active !== active.ownerDocument.body) {
		active.focus({ preventScroll: true });
	} else {
		now?.blur();
	}
}

/** Follows the interface's language for as long as the view lives. */
const followLanguage = ViewPlugin.define((view) => {
	let drawnIn = currentLang();
	const stop = $effect.root(() => {
		$effect(() => {
			const lang = currentLang();
			if (lang === drawnIn) return;
			drawnIn = lang;
			untrack(() => redraw(view));
		});
	});
	return { destroy: stop };
});

const FIELD = {
	fontFamily: 'var(--font-ui)',
	fontSize: '12.5px',
	color: 'var(--fg)',
	background: 'var(--bg-raised)',
	border: '1px solid var(--border-strong)',
	borderRadius: '7px',
	padding: '4px 9px',
	outline: 'none'
};

const BUTTON = {
	fontFamily: 'var(--font-ui)',
	fontSize: '12px',
	fontWeight: '500',
	color: 'var(--fg-muted)',
	background: 'transparent',
	backgroundImage: 'none',
	border: '1px solid var(--border-strong)',
	borderRadius: '7px',
	padding: '4px 11px'
};

const CLOSE = {
	position: 'absolute',
	top: '7px',
	right: '10px',
	width: '22px',
	height: '22px',
	padding: '0',
	margin: '0',
	border: 'none',
	borderRadius: '6px',
	background: 'transparent',
	color: 'var(--fg-faint)',
	fontFamily: 'var(--font-ui)',
	fontSize: '16px',
	lineHeight: '1'
};

// The panel's controls drawn as the page's own: fields as its text fields, buttons as its dialog
// buttons, check boxes in the accent colour, the close button as the settings dialog's.
const look = EditorView.theme({
	'.cm-panel.cm-search, .cm-panel.cm-dialog': {
		padding: '6px 40px 6px 10px',
		fontFamily: 'var(--font-ui)',
		fontSize: '12px',
		color: 'var(--fg-muted)'
	},
	'.cm-panel.cm-search input, .cm-panel.cm-search button, .cm-panel.cm-search label, .cm-panel.cm-dialog label, .cm-panel.cm-dialog button':
		{ margin: '3px 6px 3px 0', verticalAlign: 'middle' },
	'.cm-panel .cm-textfield': { ...FIELD, width: '190px' },
	'.cm-panel .cm-textfield::placeholder': { color: 'var(--fg-faint)' },
	'.cm-panel .cm-textfield:focus': { borderColor: 'var(--accent)' },
	'.cm-panel .cm-button': BUTTON,
	'.cm-panel .cm-button:hover': { color: 'var(--fg)', background: 'var(--bg-raised)' },
	'.cm-panel .cm-button:active': { background: 'var(--accent-soft)', backgroundImage: 'none' },
	'.cm-panel.cm-search label, .cm-panel.cm-dialog label': {
		display: 'inline-flex',
		alignItems: 'center',
		gap: '5px',
		fontSize: '12px',
		color: 'var(--fg-muted)',
		whiteSpace: 'nowrap'
	},
	'.cm-panel.cm-search label:hover': { color: 'var(--fg)' },
	'.cm-panel.cm-search input[type=checkbox]': {
		width: '13px',
		height: '13px',
		margin: '0',
		padding: '0',
		border: 'none',
		background: 'none',
		accentColor: 'var(--accent)'
	},
	'.cm-panel.cm-search [name=close], .cm-panel.cm-dialog .cm-dialog-close': CLOSE,
	'.cm-panel.cm-search [name=close]:hover, .cm-panel.cm-dialog .cm-dialog-close:hover': {
		color: 'var(--fg)',
		background: 'var(--bg-raised)'
	}
});

const findPanelExtension: Extension = [EditorState.phrases.of(phrases), followLanguage, look];

/** The find panel's language and look; one value for every document, so its style is added once. */
export function findPanel(): Extension {
	return findPanelExtension;
}
