// The editor's look, drawn from the page's theme variables so both themes follow.
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

const ACCENT_RING = '1px solid rgba(139, 124, 247, 0.4)';
const FIELD = {
	fontFamily: 'var(--font-ui)',
	background: 'var(--bg-raised)',
	color: 'var(--fg)',
	border: '1px solid var(--border)',
	borderRadius: '5px'
};

export function editorTheme(): Extension {
	return EditorView.theme(
		{
			'&': { height: '100%', background: 'transparent', color: 'var(--fg)', fontSize: '13.5px' },
			'.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.55' },
			'.cm-content': { caretColor: 'var(--accent)', padding: '10px 0' },
			'.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)', borderLeftWidth: '2px' },
			'&.cm-focused': { outline: 'none' },
			'&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
				{ background: 'var(--selection)' },
			'.cm-gutters': { background: 'transparent', color: 'var(--fg-faint)', border: 'none' },
			'.cm-lineNumbers .cm-gutterElement': { padding: '0 14px 0 22px', minWidth: '3.4em' },
			'.cm-activeLine': { background: 'rgba(255, 255, 255, 0.04)' },
			'.cm-activeLineGutter': { background: 'transparent', color: 'var(--fg-muted)' },
			'.cm-matchingBracket': { background: 'var(--accent-soft)', outline: ACCENT_RING },
			'.cm-selectionMatch': { background: 'rgba(139, 124, 247, 0.12)' },
			'.cm-searchMatch': { background: 'rgba(139, 124, 247, 0.25)', outline: ACCENT_RING },
			'.cm-searchMatch.cm-searchMatch-selected': { background: 'rgba(139, 124, 247, 0.45)' },
			'.cm-tooltip': {
				background: 'var(--bg-raised)',
				color: 'var(--fg)',
				border: '1px solid var(--border)',
				borderRadius: '8px',
				overflow: 'hidden',
				fontFamily: 'var(--font-ui)'
			},
			'.cm-tooltip-autocomplete ul li[aria-selected]': { background: 'var(--accent-soft)', color: 'var(--fg)' },
			'.cm-panels': { background: 'var(--bg-panel)', color: 'var(--fg)' },
			'.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--border)' },
			'.cm-panel input, .cm-panel button, .cm-panel .cm-button': { ...FIELD, backgroundImage: 'none' }
		},
		{ dark: true }
	);
}
