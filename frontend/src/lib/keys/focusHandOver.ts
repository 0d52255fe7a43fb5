// The keyboard focus handed over later than the action that decided it: once the page shows the
// change, once a pane has mounted or its shell has started, once a lazily loaded editor is there.
// By then the person may have put the focus somewhere themselves (tabbed to a button, clicked
// into a field), and a hand-over would take it away: the next key would go where they did not
// look. So a hand-over is marked at the action and carried out only while the focus is still
// where it was then, or has fallen to nowhere (the page's body) because what held it went away.
// Focus inside an overlay (the palette, a menu) at the action counts as the place that overlay
// gives it back to when it closes.
import { focusReturn, type FocusDocument } from '../dialogs/focusReturn';

/** A hand-over of the focus decided earlier; `due` while it may still be carried out. */
export interface HandOver {
	readonly due: boolean;
}

/** Where no page is (tests without a document), nothing can have moved the focus. */
const ALWAYS: HandOver = { due: true };

const page = () => (typeof document === 'undefined' ? null : (document as unknown as FocusDocument));

/** Whether the focus is nowhere: on the page's body, or on no element at all. */
function loose(doc: FocusDocument): boolean {
	return !doc.activeElement || doc.activeElement === doc.body;
}

/** Notes where the focus is now, for a hand-over to be carried out later. */
export function markFocus(): HandOver {
	const doc = page();
	if (!doc) return ALWAYS;
	const at = doc.activeElement;
	const returnsTo = at && at !== doc.body ? focusReturn.returnsTo(at) : null;
	return {
		get due() {
			const now = doc.activeElement;
			return loose(doc) || now === at || now === returnsTo;
		}
	};
}

/** A hand-over that only picks up a focus fallen to nowhere (with what held it), never moves one. */
export const whileLoose: HandOver = {
	get due() {
		const doc = page();
		return !doc || loose(doc);
	}
};
