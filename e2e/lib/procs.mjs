// The app's processes as /proc shows them, for the benchmarks' CPU and memory figures. The app
// leaves the process group it was started in for one of its own (WebKit's helpers and its
// terminals' children inherit it) and leaves a small signal relay behind, so the starting
// group no longer holds what is to be measured: the app's own group does.
import { readdirSync, readFileSync } from 'node:fs';

/** The fields of /proc/<pid>/stat after the command name, or null once the process is gone. */
function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ppid: Number(f[1]), pgid: Number(f[2]), ticks: Number(f[11]) + Number(f[12]),
      reaped: Number(f[13]) + Number(f[14]) };
  } catch {
    return null;
  }
}

function processes() {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => ({ pid: Number(n), ...statOf(n) })).filter((p) => p.comm !== undefined);
}

/** The process group the app with process id `pid` runs in now. */
export function groupOfPid(pid) {
  const s = statOf(pid);
  if (!s) throw new Error(`process ${pid} is gone`);
  return s.pgid;
}

/** The app's process group for an app started through the harness (the driver's child). */
export function appGroup(app) {
  const kivo = processes().find((p) => p.ppid === app.driver.proc.pid && p.comm === 'kivo');
  if (!kivo) throw new Error(`no kivo process under the driver ${app.driver.proc.pid}`);
  return kivo.pgid;
}

/** The processes of group `pgid` with their command names. */
export function groupProcesses(pgid) {
  return processes().filter((p) => p.pgid === pgid);
}

/**
 * CPU seconds (user + system) of every process in group `pgid`, with those of the children they
 * reaped: a short-lived helper (a git the app ran) is gone before the next reading, and its time
 * is found only in its parent's account of its ended children.
 */
export function groupCpuSeconds(pgid) {
  const tick = 100; // USER_HZ on Linux
  return groupProcesses(pgid).reduce((sum, p) => sum + (p.ticks + p.reaped) / tick, 0);
}

/** Resident and proportional memory of every process in group `pgid`, in KiB. */
export function groupMemory(pgid) {
  let rss = 0;
  let pss = 0;
  for (const p of groupProcesses(pgid)) {
    try {
      const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // The process ended meanwhile.
    }
  }
  return { rss, pss };
}
