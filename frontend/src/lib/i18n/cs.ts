// Czech texts; every key of the English table, with the same placeholders.
import type { TextKey } from './en';

export const cs: Record<TextKey, string> = {
	addProject: 'Přidat projekt',
	cancel: 'Zrušit',
	closeTip: 'zavřít',
	ctxRename: 'Přejmenovat',
	expandEditorTip: 'Zvětšit editor (⌘E)',
	noteNew: 'Nová poznámka',
	opFailed: 'Operace selhala: {reason}',
	quickSearch: 'Rychlé hledání…',
	saveFailed: 'Nepodařilo se uložit {name}: {reason}',
	viewConversation: 'Konverzace',
	workContext: 'Kontext',
	workFiles: 'Soubory',
	workShip: 'Vydání',

	confirm: 'OK',
	trashTitle: 'Přesunout do koše',
	trashBody: 'Přesunout „{name}“ do koše?',
	unsavedTitle: 'Neuložené změny',
	unsavedBody: 'Tyto soubory mají neuložené změny:\n{list}',
	saveAllAndQuit: 'Uložit vše a zavřít',
	quitWithoutSaving: 'Zavřít bez uložení',

	tooLarge: 'Soubor je příliš velký ({mb} MB) na otevření v editoru.',
	binaryFile: 'Binární soubor — nelze otevřít v editoru.',
	notUtf8: 'Soubor není platné UTF-8 — nelze otevřít.',

	ctxRevealFinder: 'Zobrazit ve Správci souborů'
};
