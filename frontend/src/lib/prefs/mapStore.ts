// A preference store over a plain map, for tests: what is set stays readable in `map`.
import type { PrefStore } from './prefs';

export function mapStore(map = new Map<string, string>()): PrefStore & { map: Map<string, string> } {
	return { map, getItem: (key) => map.get(key) ?? null, setItem: (key, value) => void map.set(key, value) };
}
