// The editor's look, drawn from the page's theme variables so both themes follow.
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

const ACCENT_RING = '1px solid rgba(139, 124, 247, 0.4)';

// The completion list's kind icons, drawn as lettered badges: the library's own are symbols
// (math italics, a key emoji) that the usual Linux fonts do not have.
const COMPLETION_KINDS: [kinds: string[], letter: string, colour: string][] = [
	[['function', 'method'], 'f', 'var(--syn-func)'],
	[['class'], 'C', 'var(--syn-type)'],
	[['interface'], 'I', 'var(--syn-type)'],
	[['type'], 'T', 'var(--syn-type)'],
	[['enum'], 'E', 'var(--syn-type)'],
	[['namespace'], 'N', 'var(--syn-type)'],
	[['variable'], 'v', 'var(--syn-prop)'],
	[['constant'], 'c', 'var(--syn-number)'],
	[['property'], 'p', 'var(--syn-prop)'],
	[['keyword'], 'k', 'var(--syn-keyword)'],
	[['text'], 't', 'var(--fg-muted)']
];

function completionIcons(): Record<string, Record<string, string | Record<string, string>>> {
	const rules: Record<string, Record<string, string | Record<string, string>>> = {
		'.cm-completionIcon': {
			width: '16px',
			height: '16px',
			padding: '0',
			marginRight: '7px',
			borderRadius: '4px',
			display: 'inline-flex',
			alignItems: 'center',
			justifyContent: 'center',
			verticalAlign: 'middle',
			fontFamily: 'var(--font-mono)',
			fontSize: '10.5px',
			fontStyle: 'normal',
			fontWeight: '700',
			lineHeight: '1',
			opacity: '1',
			color: 'var(--fg-muted)',
			background: 'rgba(255, 255, 255, 0.07)',
			boxSizing: 'border-box'
		}
	};
	for (const [kinds, letter, colour] of COMPLETION_KINDS) {
		const selector = kinds.map((k) => `.cm-completionIcon-${k}`).join(', ');
		rules[selector] = { color: colour, '&:after': { content: `'${letter}'`, fontSize: '10.5px', verticalAlign: 'baseline' } };
	}
	return rules;
}

// Made once: each theme is a style sheet of its own in the page, never taken out again, so a
// theme made for every document would add its rules again with every file opened.
let theme: Extension | null = null;

export function editorTheme(): Extension {
	return (theme ??= EditorView.theme(
		{
			'&': { height: '100%', background: 'transparent', color: 'var(--fg)', fontSize: '13.5px' },
			'.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.55' },
			'.cm-content': { caretColor: 'var(--accent)', padding: '10px 0' },
			'.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)', borderLeftWidth: '2px' },
			'&.cm-focused': { outline: 'none' },
			'&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
				background: 'var(--selection)'
			},
			// The gutter stays at the left edge while a long line scrolls sideways under it, so it is
			// opaque, painted as the text's own ground is: the card's fill over the page's, over the
			// colour the window shows behind the page where it is not see-through.
			'.cm-gutters': {
				background: 'linear-gradient(var(--card), var(--card)), linear-gradient(var(--page-bg), var(--page-bg)), Canvas',
				color: 'var(--fg-faint)',
				border: 'none'
			},
			// --line-digits holds the room of a file whose lines are not all in yet (1ch is a digit).
			// Every digit as wide as the "0" that 1ch is, so that room is the numbers' own in any font.
			'.cm-lineNumbers .cm-gutterElement': {
				padding: '0 14px 0 22px',
				minWidth: 'max(3.4em, calc(var(--line-digits, 0) * 1ch + 36px))',
				fontVariantNumeric: 'tabular-nums'
			},
			// The fold column is as wide as this says: its marks are drawn from whichever font has
			// them, often not the code's and not as wide, so they must not size it; else the code
			// would move between a file that shows a mark and one that shows none.
			'.cm-foldGutter': { width: '1em' },
			'.cm-foldGutter .cm-gutterElement': { textAlign: 'center' },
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
			...completionIcons(),
			'.cm-panels': { background: 'var(--bg-panel)', color: 'var(--fg)' },
			// The controls inside the panels are the find panel's look (findPanel).
			'.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--border)' }
		},
		{ dark: true }
	));
}
