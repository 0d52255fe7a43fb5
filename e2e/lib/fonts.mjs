// A font set-up of its own for one run of the app: the system's fontconfig, any extra font folders,
// and one family preferred as `monospace`. The page draws code in the generic monospace family, so
// a scenario can be run with each monospace font a user may have, whatever this machine prefers.
// Extra folders (a font package unpacked without installing it) come from KIVO_E2E_FONT_DIRS,
// separated by ":". The caches of those folders stay in the set-up's own folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The family `monospace` resolves to under the environment `env`. */
export function monospaceFamily(env = process.env) {
  return execFileSync('fc-match', ['-f', '%{family[0]}', 'monospace'], { env, encoding: 'utf8' }).trim();
}

/**
 * An environment in which `monospace` is `family`, and a cleanup. Throws when the family is not
 * installed (nor in KIVO_E2E_FONT_DIRS), naming the package that has it when it is given.
 */
export function monospaceAs(family, { packageName } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-fonts-'));
  const dirs = (process.env.KIVO_E2E_FONT_DIRS || '').split(':').filter(Boolean);
  const file = join(dir, 'fonts.conf');
  writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>${escapeXml(join(dir, 'cache'))}</cachedir>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
${dirs.map((d) => `  <dir>${escapeXml(d)}</dir>`).join('\n')}
  <alias binding="strong">
    <family>monospace</family>
    <prefer><family>${escapeXml(family)}</family></prefer>
  </alias>
</fontconfig>
`);
  const env = { FONTCONFIG_FILE: file };
  const cleanup = () => rmSync(dir, { recursive: true, force: true });
  const got = monospaceFamily({ ...process.env, ...env });
  if (got !== family) {
    cleanup();
    const hint = packageName ? ` (Debian package ${packageName}: scripts/setup.sh installs it, or unpack it and name its folder in KIVO_E2E_FONT_DIRS)` : '';
    throw new Error(`monospace is "${got}", not "${family}": the font is missing${hint}`);
  }
  return { env, cleanup };
}
