// Tells the owner about the user's edits; text taken from disk comes marked remote and is not one.
import { Transaction, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

export function changeListener(changed: (view: EditorView) => void): Extension {
	return EditorView.updateListener.of((update) => {
		if (!update.docChanged) return;
		if (update.transactions.every((tr) => tr.annotation(Transaction.remote))) return;
		changed(update.view);
	});
}
