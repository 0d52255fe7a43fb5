// English texts. Keys are shared with the Czech table; shortcut hints are written in the glyph
// notation (⌘E) and shown in the platform's notation by `keyHint`.
export const en = {
	// shared by several panes
	addProject: 'Add project',
	cancel: 'Cancel',
	closeTip: 'close',
	ctxRename: 'Rename',
	expandEditorTip: 'Expand editor (⌘E)',
	noteNew: 'New note',
	opFailed: 'Operation failed: {reason}',
	quickSearch: 'Quick search…',
	saveFailed: 'Could not save {name}: {reason}',
	viewConversation: 'Conversation',
	workContext: 'Context',
	workFiles: 'Files',
	workShip: 'Ship',

	// dialogs
	confirm: 'OK',
	trashTitle: 'Move to Trash',
	trashBody: 'Move “{name}” to the Trash?',
	unsavedTitle: 'Unsaved changes',
	unsavedBody: 'These files have unsaved changes:\n{list}',
	saveAllAndQuit: 'Save all & quit',
	quitWithoutSaving: 'Quit without saving',

	// reasons a file does not open
	tooLarge: 'File is too large ({mb} MB) to open in the editor.',
	binaryFile: 'Binary file — cannot be opened in the editor.',
	notUtf8: 'File is not valid UTF-8 — cannot be opened.',

	// file menus: the desktop's file manager stands where other systems have their own
	ctxRevealFinder: 'Show in Files'
};

export type TextKey = keyof typeof en;
