// One X server for the whole run: the one named by DISPLAY, or an Xvfb started here.
import { spawn } from 'node:child_process';

let started = null;

export async function ensureDisplay() {
  if (process.env.KIVO_E2E_DISPLAY) return process.env.KIVO_E2E_DISPLAY;
  if (started) return started.display;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: false,
  });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start within 20 s')), 20000);
    xvfb.stdio[3].on('data', (d) => {
      out += d.toString();
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + out.trim());
      }
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  // Keep nothing of Xvfb's that would hold the test process open after the last scenario.
  xvfb.stdio[3].destroy();
  xvfb.stderr.destroy();
  xvfb.unref();
  process.on('exit', () => xvfb.kill('SIGTERM'));
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { xvfb.kill('SIGTERM'); process.exit(130); });
  started = { xvfb, display };
  process.env.KIVO_E2E_DISPLAY = display;
  return display;
}
