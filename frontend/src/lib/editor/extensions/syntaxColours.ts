// Syntax colours of the lezer grammars' highlight tags, as theme variables.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { type Tag, tagHighlighter, tags as t } from '@lezer/highlight';

export const syntaxStyle = HighlightStyle.define([
	{ tag: [t.keyword, t.moduleKeyword, t.operatorKeyword, t.controlKeyword], color: 'var(--syn-keyword)' },
	{ tag: [t.string, t.special(t.string), t.regexp], color: 'var(--syn-string)' },
	{ tag: [t.number, t.bool, t.null, t.atom], color: 'var(--syn-number)' },
	{ tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: 'var(--syn-comment)', fontStyle: 'italic' },
	{
		tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName],
		color: 'var(--syn-func)'
	},
	{ tag: [t.typeName, t.className, t.namespace], color: 'var(--syn-type)' },
	{ tag: [t.propertyName, t.attributeName], color: 'var(--syn-prop)' },
	{ tag: [t.definition(t.variableName), t.variableName], color: 'var(--fg)' },
	{ tag: t.tagName, color: 'var(--syn-keyword)' },
	{ tag: [t.operator, t.punctuation, t.bracket], color: 'var(--fg-muted)' },
	{ tag: t.invalid, color: 'var(--red)' },
	{ tag: t.heading, color: 'var(--accent)', fontWeight: '600' },
	{ tag: t.link, color: 'var(--syn-func)', textDecoration: 'underline' },
	{ tag: t.emphasis, fontStyle: 'italic' },
	{ tag: t.strong, fontWeight: '600' }
]);

/**
 * The same tags as the theme's "tok-" classes, for code drawn outside an editor: "tok-" and the
 * tag's name ("tok-function" for a function name, "tok-string2" for a special string).
 */
export const syntaxClasses = tagHighlighter(
	syntaxStyle.specs.flatMap((rule) => (Array.isArray(rule.tag) ? rule.tag : [rule.tag]).map((tag: Tag) => ({ tag, class: tokClass(tag) })))
);

function tokClass(tag: Tag): string {
	const modified = /^(\w+)\((\w+)\)$/.exec(String(tag));
	if (!modified) return `tok-${String(tag)}`;
	const [, modifier, base] = modified;
	if (modifier === 'function') return 'tok-function';
	if (modifier === 'special' && base === 'string') return 'tok-string2';
	return `tok-${base} tok-${modifier}`;
}

export function syntaxColours(): Extension {
	return syntaxHighlighting(syntaxStyle);
}
