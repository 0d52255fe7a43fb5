export type ActionTone = 'primary' | 'danger' | 'quiet';

export interface DialogAction {
	id: string;
	label: string;
	tone?: ActionTone;
}

export interface MenuItem {
	id: string;
	label: string;
	separatorBefore?: boolean;
	danger?: boolean;
}
