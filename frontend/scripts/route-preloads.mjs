// Run after the build: the start page preloads the framework's entry modules only, so the one
// route's modules were found one level at a time, each after the module importing it had
// arrived and run. The app entry's dependency list (the bundler's, one list for all route
// nodes) names every module and style sheet the route needs; the start page now asks for all of
// them at once. Lazy parts keep their own lists and still load when first wanted.
//
// usage: node scripts/route-preloads.mjs <build dir>
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const page = join(dir ?? '', 'index.html');
if (!dir || !existsSync(page)) {
	console.error(`route-preloads: ${page} is missing`);
	process.exit(1);
}
const html = readFileSync(page, 'utf8');
const app = /import\("(\/_app\/immutable\/entry\/app\.[\w-]+\.js)"\)/.exec(html)?.[1];
const source = app && existsSync(join(dir, app)) ? readFileSync(join(dir, app), 'utf8') : '';
const list = /m\.f=(\[[^\]]*\])/.exec(source)?.[1];
if (!list) {
	console.error('route-preloads: the app entry has no dependency list; the bundler changed its output');
	process.exit(1);
}
const links = JSON.parse(list)
	.filter((href) => /^\/_app\/immutable\/[\w./-]+\.(js|css)$/.test(href) && !html.includes(`href="${href}"`))
	.map((href) => `<link href="${href}" rel="${href.endsWith('.css') ? 'stylesheet' : 'modulepreload'}">`);
writeFileSync(page, html.replace('</head>', `\t${links.join('\n\t\t')}\n\t</head>`));
