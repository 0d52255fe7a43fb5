#!/usr/bin/env node
// Holds the README's map to the code. Fails (exit 1, one line per fault) when:
// - a file of a back-end unit includes a header of a unit higher on the README's ladder, or a
//   folder with a build file under src/ is missing from the ladder;
// - a CMake target under src/ does not link exactly the units its sources include;
// - a page module outside frontend/src/lib/app/ imports AppState (type imports too);
// - a page module outside frontend/src/lib/app/hooks/ imports a hook module other than by a
//   dynamic import(), which would put the test and benchmark hooks into every start;
// - a page module other than a record's one writer assigns, deletes or `Object.assign`s one of
//   its one-writer fields (the table `oneWriter` below; tests are free to set up records as they
//   like).
//
// Usage: node scripts/check-map.mjs
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const src = join(root, 'src');
const faults = [];

function filesUnder(dir, keep) {
	const out = [];
	for (const entry of readdirSync(dir, { withFileTypes: true })) {
		const path = join(dir, entry.name);
		if (entry.isDirectory()) {
			if (entry.name !== 'node_modules') out.push(...filesUnder(path, keep));
		} else if (keep(entry.name)) {
			out.push(path);
		}
	}
	return out;
}

// ---- The ladder ---------------------------------------------------------------------------

// The README's back-end units, bottom to top: the "- `name`:" items of its "### Back end" part.
function readLadder() {
	const readme = readFileSync(join(root, 'README.md'), 'utf8');
	const part = readme.split('### Back end')[1]?.split('\n### ')[0] ?? '';
	return [...part.matchAll(/^- `([a-z_/]+)`:/gm)].map((m) => m[1]);
}

const ladder = readLadder();
const rank = new Map(ladder.map((unit, i) => [unit, i]));

// The unit a path below src/ (or an include path) belongs to: the longest ladder name it starts with.
function unitOf(path) {
	let best = null;
	for (const unit of ladder) {
		if (path.startsWith(unit + '/') && (!best || unit.length > best.length)) best = unit;
	}
	return best;
}

function quotedIncludes(file) {
	const text = readFileSync(file, 'utf8');
	return [...text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)].map((m) => m[1]);
}

const sourceFiles = filesUnder(src, (name) => /\.(h|cpp|c)$/.test(name));

for (const file of sourceFiles) {
	const rel = relative(src, file);
	const unit = unitOf(rel);
	if (!unit) continue;
	for (const header of quotedIncludes(file)) {
		const other = unitOf(header);
		if (other && rank.get(other) > rank.get(unit))
			faults.push(`src/${rel}: includes ${header}, of ${other}, which is above ${unit}`);
	}
}

// ---- CMake targets ------------------------------------------------------------------------

// The command invocations of a CMake file as [name, arguments]; quoted arguments keep their quotes.
function cmakeCommands(text) {
	const commands = [];
	let i = 0;
	while (i < text.length) {
		const c = text[i];
		if (c === '#') {
			while (i < text.length && text[i] !== '\n') i++;
		} else if (/[A-Za-z_]/.test(c)) {
			const name = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(i))[0];
			i += name.length;
			while (text[i] === ' ' || text[i] === '\t') i++;
			if (text[i] !== '(') continue;
			i++;
			const args = [];
			let depth = 1;
			let token = '';
			const flush = () => {
				if (token) args.push(token);
				token = '';
			};
			while (i < text.length && depth > 0) {
				const d = text[i];
				if (d === '"') {
					let j = i + 1;
					while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
					token += text.slice(i, j + 1);
					i = j + 1;
					continue;
				}
				if (d === '#') {
					while (i < text.length && text[i] !== '\n') i++;
					continue;
				}
				if (d === '(') depth++;
				if (d === ')' && --depth === 0) break;
				if (/\s/.test(d)) flush();
				else token += d;
				i++;
			}
			flush();
			i++;
			commands.push([name, args]);
		} else {
			i++;
		}
	}
	return commands;
}

const targets = new Map(); // name -> { unit, dir, sources: [absolute paths], links: [names] }

for (const file of filesUnder(src, (name) => name === 'CMakeLists.txt')) {
	const dir = dirname(file);
	const unit = unitOf(relative(src, dir) + '/');
	if (!unit) {
		faults.push(`${relative(root, file)}: the folder is not on the README's ladder`);
		continue;
	}
	const vars = new Map();
	const expand = (arg) => {
		if (arg.startsWith('"')) return [];
		const whole = /^\$\{(\w+)\}$/.exec(arg);
		if (whole && vars.has(whole[1])) return vars.get(whole[1]);
		const path = arg
			.replaceAll('${CMAKE_CURRENT_SOURCE_DIR}', dir)
			.replaceAll('${PROJECT_SOURCE_DIR}', root);
		if (path.includes('${')) return []; // generated files
		return [path.startsWith('/') ? path : join(dir, path)];
	};
	const target = (name) => {
		if (!targets.has(name)) targets.set(name, { unit, dir, sources: [], links: [] });
		return targets.get(name);
	};
	for (const [command, args] of cmakeCommands(readFileSync(file, 'utf8'))) {
		if (command === 'file' && args[0] === 'GLOB') {
			const patterns = args.slice(2).filter((a) => a !== 'CONFIGURE_DEPENDS');
			const found = [];
			for (const pattern of patterns.flatMap(expand)) {
				const folder = dirname(pattern);
				const suffix = pattern.slice(folder.length + 2); // after "/*"
				for (const name of readdirSync(folder)) if (name.endsWith(suffix)) found.push(join(folder, name));
			}
			vars.set(args[1], found);
		} else if (command === 'kivo_unit') {
			const t = target('kivo_' + args[0]);
			let into = null;
			for (const arg of args.slice(1)) {
				if (arg === 'SOURCES') into = t.sources;
				else if (arg === 'DEPS') into = t.links;
				else if (into === t.sources) t.sources.push(...expand(arg));
				else if (into) into.push(arg);
			}
		} else if (command === 'add_library' || command === 'add_executable') {
			const t = target(args[0]);
			for (const arg of args.slice(1)) {
				if (/^(STATIC|SHARED|MODULE|OBJECT)$/.test(arg)) continue;
				t.sources.push(...expand(arg));
			}
		} else if (command === 'target_link_libraries') {
			target(args[0]).links.push(...args.slice(1).filter((a) => !/^(PUBLIC|PRIVATE|INTERFACE)$/.test(a)));
		}
	}
}

// The units a target's sources include, following the target's own unit's headers.
function includedUnits(t) {
	const units = new Set();
	const seen = new Set();
	const pending = t.sources.filter((s) => /\.(cpp|c)$/.test(s));
	while (pending.length) {
		const file = pending.pop();
		if (seen.has(file) || !existsSync(file)) continue;
		seen.add(file);
		const fileUnit = unitOf(relative(src, file)) ?? t.unit;
		for (const header of quotedIncludes(file)) {
			const other = unitOf(header);
			if (!other) continue;
			if (other === fileUnit) pending.push(join(src, header));
			else units.add(other);
		}
	}
	return units;
}

for (const [name, t] of targets) {
	if (!t.sources.length) continue;
	const linked = new Set();
	for (const link of t.links) {
		const other = targets.get(link);
		if (other && other.unit !== t.unit) linked.add(other.unit);
	}
	// A source of another unit built into the target stands for linking that unit.
	for (const s of t.sources) {
		const other = unitOf(relative(src, s));
		if (other && other !== t.unit) linked.add(other);
	}
	const included = includedUnits(t);
	for (const s of t.sources) {
		const other = unitOf(relative(src, s));
		if (other && other !== t.unit) included.add(other);
	}
	const where = relative(root, join(t.dir, 'CMakeLists.txt'));
	for (const unit of included) if (!linked.has(unit)) faults.push(`${where}: ${name} includes ${unit} but does not link it`);
	for (const unit of linked) if (!included.has(unit)) faults.push(`${where}: ${name} links ${unit} but includes none of it`);
}

// ---- AppState outside app/ ----------------------------------------------------------------

const page = join(root, 'frontend/src');
const appStateImport = [
	/\bimport\s+(?:type\s+)?\{[^}]*\bAppState\b[^}]*\}\s*from/,
	/\bexport\s+(?:type\s+)?\{[^}]*\bAppState\b[^}]*\}\s*from/,
	/\bimport\s+(?:type\s+)?AppState\s+from/,
	/\bimport\s*\(\s*['"][^'"]+['"]\s*\)\s*\.\s*AppState\b/
];
for (const file of filesUnder(page, (name) => /\.(svelte|ts)$/.test(name))) {
	const rel = relative(root, file);
	if (rel.startsWith('frontend/src/lib/app/')) continue;
	const text = readFileSync(file, 'utf8');
	if (appStateImport.some((re) => re.test(text))) faults.push(`${rel}: imports AppState outside frontend/src/lib/app/`);
}

// ---- The hooks stay out of a normal start ---------------------------------------------------

const hooks = join(page, 'lib/app/hooks');
const staticImport = /\b(?:import|export)\s+(?!type\b)[^;'"]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*['"]([^'"]+)['"]/g;
for (const file of filesUnder(page, (name) => /\.(svelte|ts)$/.test(name))) {
	if (file.startsWith(hooks + '/')) continue;
	for (const m of readFileSync(file, 'utf8').matchAll(staticImport)) {
		const spec = m[1] ?? m[2];
		const target = spec.startsWith('$lib/') ? join(page, 'lib', spec.slice(5)) : spec.startsWith('.') ? join(dirname(file), spec) : null;
		if (target && (target === hooks || target.startsWith(hooks + '/')))
			faults.push(`${relative(root, file)}: imports ${spec} statically; the hooks load only through import()`);
	}
}

// ---- One writer per record field --------------------------------------------------------------

// Fields that one module alone writes; every other module holds the record read-only and asks
// the writer through a verb. A write is an assignment (`=`, `+=`, `??=`, ...) to `.field` or
// `['field']`, `++`/`--`, `delete`, a Svelte `bind:` to `.field`, or an `Object.assign` of an
// object literal naming the field (which TypeScript lets through a record's `readonly`);
// comparisons, reads and other object literals are not, nor is a destructuring assignment, which
// its text does not tell from an object literal (the page writes no record so). A field is told by
// its name only, so another record with a field of that name is named in `alike`: the file that
// writes it and the name its record goes by there, and only that pair is let through (`alike` may
// be left out). Tests are left out: they set up records as they need them.
// A row per record: `{ record, fields, writer, alike }`.
const oneWriter = [
	{
		record: 'TabRecord',
		fields: ['dirty', 'conflict', 'gone'],
		writer: 'frontend/src/lib/editor/tabList.svelte.ts',
		alike: [
			{ file: 'frontend/src/lib/session/payload.ts', receiver: 'stored', record: 'StoredTab' },
			{ file: 'frontend/src/lib/session/salvage.ts', receiver: 'kept', record: 'StoredTab' },
			{ file: 'frontend/src/lib/session/sessionSave.ts', receiver: 'tab', record: 'StoredTab' }
		]
	},
	// A tab's id, path and name change through `TabList.move` alone, which takes its document,
	// what its file held and its stored draft along; `origin` goes when it takes a path.
	{
		record: 'TabRecord',
		fields: ['id', 'path', 'name', 'origin'],
		writer: 'frontend/src/lib/editor/tabList.svelte.ts',
		alike: [
			{ file: 'frontend/src/lib/terminal/sessions.svelte.ts', receiver: 'session', record: 'SessionRecord' },
			{ file: 'frontend/src/lib/app/hooks/paletteBench.ts', receiver: 'box', record: 'HTMLElement' },
			{ file: 'frontend/src/lib/files/treeRows.ts', receiver: 'dataset', record: 'DOMStringMap' },
			{ file: 'frontend/src/lib/conversation/codexLines.ts', receiver: 'made', record: 'a transcript item' },
			{ file: 'frontend/src/lib/conversation/transcriptItems.ts', receiver: 'full', record: 'a transcript item' },
			{ file: 'frontend/src/lib/conversation/transcriptItems.ts', receiver: 'item', record: 'a transcript item' },
			{ file: 'frontend/src/lib/conversation/transcriptFeed.svelte.ts', receiver: 'args', record: 'ReadArgs' },
			{ file: 'frontend/src/lib/context/contextList.svelte.ts', receiver: 'item', record: 'ContextItem' }
		]
	},
	// A session's record is written by the sessions alone: its panes and its liveness read it.
	{
		record: 'SessionRecord',
		fields: ['unseen', 'agentSessionId', 'agent', 'agentCwd', 'status', 'name'],
		writer: 'frontend/src/lib/terminal/sessions.svelte.ts',
		alike: [
			{ file: 'frontend/src/lib/context/contextList.svelte.ts', receiver: 'item', record: 'ContextItem' },
			{ file: 'frontend/src/lib/editor/tabList.svelte.ts', receiver: 't', record: 'TabRecord' }
		]
	}
];

{
	const sources = filesUnder(join(page, 'lib'), (name) => /\.(svelte|ts)$/.test(name) && !/\.test\.ts$/.test(name));
	for (const { record, fields, writer, alike = [] } of oneWriter) {
		// The receiver before the field: `x.f`, `x!.f`, `x?.f`; `(…)` for a cast or a call.
		const field = `([\\w$]+|\\)|\\])?\\s*[!?]?\\s*\\.\\s*(${fields.join('|')})\\b`;
		// The same with the field named in brackets: `x['f']`.
		const bracket = `([\\w$]+|\\)|\\])?\\s*[!?]?\\s*\\[\\s*['"\`](${fields.join('|')})['"\`]\\s*\\]`;
		const writes = [
			new RegExp(`${field}\\s*(?:[-+*/%&|^]|\\*\\*|<<|>>>?|&&|\\|\\||\\?\\?)?=(?![=>])`, 'g'),
			new RegExp(`${field}\\s*(?:\\+\\+|--)`, 'g'),
			new RegExp(`(?:\\+\\+|--)\\s*[\\w$.?!\\]\\[]*?${field}`, 'g'),
			new RegExp(`\\bbind:[\\w-]+\\s*=\\s*\\{[^}]*?${field}\\s*\\}`, 'g'),
			new RegExp(`${bracket}\\s*(?:[-+*/%&|^]|\\*\\*|<<|>>>?|&&|\\|\\||\\?\\?)?=(?![=>])`, 'g'),
			// The operand's last member: not `delete x[y.id]`.
			new RegExp(`\\bdelete\\s+[^;]*?(?:${field}|${bracket})(?=\\s*(?:[;,)}]|$))`, 'g'),
			new RegExp(`\\bObject\\.assign\\(\\s*([\\w$]+)?[^,]*,\\s*\\{(?:[^}]*?,)?\\s*(${fields.join('|')})\\s*[:,}]`, 'g')
		];
		for (const file of sources) {
			const rel = relative(root, file);
			if (rel === writer) continue;
			readFileSync(file, 'utf8')
				.split('\n')
				.forEach((line, i) => {
					const code = line.replace(/\/\/.*$/, '');
					if (/^\s*\*/.test(code)) return;
					for (const re of writes) {
						for (const m of code.matchAll(re)) {
							// The receiver and the field: groups 1 and 2, or 3 and 4 where a pattern has both forms.
							const [found, name] = m[2] === undefined ? [m[3], m[4]] : [m[1], m[2]];
							const receiver = found && /^[\w$]/.test(found) ? found : '(…)';
							if (alike.some((a) => a.file === rel && a.receiver === receiver)) continue;
							faults.push(`${rel}:${i + 1}: writes ${receiver}.${name}; a ${record}'s ${fields.join(' and ')} are written only in ${writer}, through its verbs`);
						}
					}
				});
		}
	}
}

if (faults.length) {
	for (const fault of faults) console.error(`check-map: ${fault}`);
	process.exit(1);
}
console.log(`check-map: ${ladder.length} units, ${targets.size} targets and the page's imports agree with the README, and each one-writer field has one writer`);
