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
	ctxRevealFinder: 'Show in Files',

	// the file tree and its menus
	ctxNewFile: 'New file',
	ctxNewFolder: 'New folder',
	ctxCopyPath: 'Copy path',
	ctxOpenDefault: 'Open with default application',
	ctxMoveToTrash: 'Move to Trash',
	pathCopied: 'Path copied',
	listFailed: 'Cannot list this folder: {reason}',
	errOutsideWorkspace: 'the path leaves the project folder',
	errExists: 'a file with that name already exists',
	errDanglingSymlink: 'the symbolic link has no valid target',
	errSpecialFile: 'only regular files can be read or copied',
	errNameExhausted: 'no free copy name is available',
	errCopyLimit: 'the copy contains too many files or nested folders',
	trashFailed: 'Could not move to Trash — nothing was deleted. ({reason})',

	// page frame (top bar, sidebar, editor and terminal cards, project cards)
	logoCurrent: 'Kivo is current',
	logoHistoryHint: "See what's new",
	updateReadyTip: 'Kivo {version} is ready — click to restart',
	updatePill: '{version} ready',
	logoUpdateTip: "Kivo {version} is ready — open what's new",
	logoCurrentTip: "What's new in Kivo",
	runGrokTip: 'Run Grok Build (⌃⏎). Installs if missing.',
	runCodexTip: 'Run Codex (⌥⏎). Installs if missing.',
	runClaudeTip: 'Run Claude Code (⌘⏎). Installs if missing.',
	toggleTerminalTip: 'Toggle terminal (⌘J)',
	showSidebarTip: 'Show sidebar (⌘B)',
	hideSidebarTip: 'Hide sidebar (⌘B)',
	conflictsTip: 'conflicts',
	unsavedTip: 'unsaved',
	editorLabel: 'editor',
	collapseEditorTip: 'Collapse editor (⌘E)',
	fillTerminalTip: 'Use the whole column (⌘E)',
	noteFocusTip: 'Focus note · esc to leave',
	noteFocusExitTip: 'Exit focus',
	hintAddProject: 'add project',
	hintFindFile: 'find file',
	hintRunClaude: 'run claude',
	hintRunCodex: 'run codex',
	unpinProjectTip: 'unpin',
	pinProjectTip: 'pin to top',
	closeProjectTip: 'close project',
	newTerminalTip: 'new terminal',

	// terminal settings
	terminalSettings: 'Terminal',
	fontSize: 'Font size',
	resetToDefault: 'reset',
	settingsView: 'Session view',
	settingsViewHint:
		'Which view restored sessions open in. A newly started agent always begins in the terminal — that is where you write.',
	viewTerminal: 'Terminal',
	settingsPreview: 'While the agent replies',
	settingsPreviewHint: 'Dots with status, or a live mirror of the text as it is written.',
	previewQuiet: 'Dots + status',
	previewMirror: 'Live text',
	resumeAgents: 'Resume agents after restart',
	resumeAgentsHint:
		'Restarting always ends running processes, but claude, codex and grok can pick the conversation back up.',

	// projects, tabs and terminal sessions
	projectGone: 'Project “{name}” is no longer available at its path.',
	closeProjectQ: 'Close project “{name}”? {count} terminal session(s) will end.',
	untitled: 'untitled {n}',
	openFailed: 'Could not open {name}: {reason}',
	conflictSaveTitle: 'File changed on disk',
	conflictSaveBody: '“{name}” was modified outside Kivo since you started editing. Saving now would discard those changes.',
	loadFromDisk: 'Load from disk',
	overwriteTheirs: 'Overwrite with mine',
	unsavedCloseQ: '“{name}” has unsaved changes. Close without saving?',
	conflictTip: 'changed on disk',
	fileChanged: 'File changed on disk outside Kivo.',
	keepMine: 'Keep mine',
	alreadyOpen: 'that file is open in another tab',
	pdfLoading: '…',
	closeBusySessionTitle: 'Session is busy',
	closeBusySessionBody: '“{name}” is still running something. Close it anyway?',
	closeAnyway: 'Close anyway',
	closeSessionTip: 'close session',

	// the terminal pane, card and chips
	shellExited: '[shell exited — press Enter to start a new one]',
	networkStallLong: 'No internet — the agent is waiting for the network, the terminal is not frozen.',
	networkStallShort: 'no internet',
	termToggleTip: 'Show terminal',
	convToggleTip: 'Show conversation',
	workingTip: 'working…',
	waitingTip: 'waiting (output ready or asking)',
	renameTip: 'double-click or right-click to rename',

	// the stored session and quitting
	sessionSaveFailed: 'Could not preserve this session, so Kivo stayed open: {reason}',
	sessionRestoreFailed:
		'Kivo could not safely restore the saved session. The backup was preserved and no new state will overwrite it: {reason}',
	restoredSession: 'Restored your session from {at} — {drafts}, {sessions}.',
	draftsOne: '{n} unsaved file',
	draftsFew: '{n} unsaved files',
	draftsMany: '{n} unsaved files',
	termsOne: '{n} terminal',
	termsFew: '{n} terminals',
	termsMany: '{n} terminals',
	draftTooLarge: '“{name}” is too large to keep as a draft; save it to keep your edits.',
	busyQuitTitle: 'Agents are still working',
	busyQuitBody: 'Quitting will terminate these sessions:\n{list}',
	quitAnyway: 'Quit anyway',
	untitledDiscarded: '{n} unnamed file(s) were not saved — they have no path yet.',
	quitDiscardTitle: 'Quit without saving this session?',
	quitDiscardBody:
		'The saved session could not be restored, so this session cannot be stored over it. The saved session stays as it was.',

	// the ship chip of a project card
	shipShippingEntry: 'Releasing {version}…',
	shipShippedEntry: '{version} shipped',
	shipPreparingEntry: 'Preparing {version}…',
	shipAttentionEntry: '{version} needs attention',
	shipReadyEntry: '{version} ready to ship'
};

export type TextKey = keyof typeof en;
