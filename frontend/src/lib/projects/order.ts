// The order of the project cards: pinned projects first in the order they were pinned, then by
// the last work in them, newest first. Stored as JSON under "kivo:projectOrder".
import { isRecord, parseJson } from '../prefs/prefs';

export const ORDER_LIMIT = 64;

export interface ProjectOrder {
	pinned: string[];
	workAt: Record<string, number>;
}

export const emptyOrder = (): ProjectOrder => ({ pinned: [], workAt: {} });

const isRoot = (v: unknown): v is string => typeof v === 'string' && v.startsWith('/');

/** The stored order; anything unreadable is the empty order, odd entries are dropped. */
export function loadProjectOrder(text: string | null): ProjectOrder {
	const value = parseJson(text);
	if (!isRecord(value)) return emptyOrder();
	const pinned: string[] = [];
	if (Array.isArray(value.pinned)) {
		for (const root of value.pinned) if (isRoot(root) && !pinned.includes(root)) pinned.push(root);
	}
	const workAt: Record<string, number> = {};
	if (isRecord(value.workAt)) {
		for (const [root, at] of Object.entries(value.workAt)) {
			if (root.startsWith('/') && typeof at === 'number' && Number.isFinite(at) && at > 0) workAt[root] = at;
		}
	}
	return { pinned: pinned.slice(0, ORDER_LIMIT), workAt };
}

export const isPinned = (order: ProjectOrder, root: string): boolean => order.pinned.includes(root);

export function togglePinned(order: ProjectOrder, root: string): ProjectOrder {
	const pinned = isPinned(order, root) ? order.pinned.filter((r) => r !== root) : [...order.pinned, root];
	return { ...order, pinned };
}

export function touchProject(order: ProjectOrder, root: string, time: number): ProjectOrder {
	if (!Number.isFinite(time)) return order;
	return { ...order, workAt: { ...order.workAt, [root]: time } };
}

/** Keeps the work times of open or pinned projects, newest first, at most 64. */
export function pruneProjectOrder(order: ProjectOrder, openRoots: readonly string[]): ProjectOrder {
	const kept = Object.entries(order.workAt)
		.filter(([root]) => openRoots.includes(root) || order.pinned.includes(root))
		.sort((a, b) => b[1] - a[1])
		.slice(0, ORDER_LIMIT);
	return { pinned: order.pinned, workAt: Object.fromEntries(kept) };
}

/** A stable sort: pin position (unpinned last), then work time (newest first), then list order. */
export function orderProjects<P extends { root: string }>(projects: readonly P[], order: ProjectOrder): P[] {
	const pinRank = (root: string) => {
		const i = order.pinned.indexOf(root);
		return i === -1 ? Number.MAX_SAFE_INTEGER : i;
	};
	return projects
		.map((project, index) => ({ project, index }))
		.sort(
			(a, b) =>
				pinRank(a.project.root) - pinRank(b.project.root) ||
				(order.workAt[b.project.root] ?? 0) - (order.workAt[a.project.root] ?? 0) ||
				a.index - b.index
		)
		.map((entry) => entry.project);
}
