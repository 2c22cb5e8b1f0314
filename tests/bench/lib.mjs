// Pieces of the benchmark driver: statistics, the table, process trees and
// their memory, programs started with a timestamp, and fine polling of a page.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { cdp, freePort, sleep } from '../e2e/lib.mjs';

export { cdp, freePort, sleep };

// ------------------------------------------------------------- statistics

export function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const i = (s.length - 1) * q;
  const lo = Math.floor(i);
  const hi = Math.ceil(i);
  return s[lo] + (s[hi] - s[lo]) * (i - lo);
}

export function summary(values) {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return { n: values.length, min, med: quantile(values, 0.5), max };
}

// ------------------------------------------------------------- the table

function num(v) {
  if (!Number.isFinite(v)) return '–';
  const a = Math.abs(v);
  if (a >= 100) return v.toFixed(0);
  if (a >= 10) return v.toFixed(1);
  if (a >= 1) return v.toFixed(2);
  return v.toPrecision(3);
}
const triple = (s, scale = 1) => `${num(s.min * scale)} / ${num(s.med * scale)} / ${num(s.max * scale)}`;

// A row: { fig, what, unit, scale, n, subject, base, baseName, target } with
// subject and base as summaries, or { fig, what, na } for a figure that could
// not be taken.
export function table(rows) {
  const head = ['#', 'figure', 'unit', 'tovrel-call min / median / max', 'baseline', 'baseline min / median / max',
    'ratio min / median / max', 'runs', 'target'];
  const lines = [head, head.map(() => '---')];
  for (const r of rows) {
    if (r.na) {
      lines.push([r.fig, r.what, '', r.na, r.baseName || '', '', '', '', r.target || '']);
      continue;
    }
    const ratio = { min: r.subject.min / r.base.min, med: r.subject.med / r.base.med, max: r.subject.max / r.base.max };
    lines.push([r.fig, r.what, r.unit, triple(r.subject, r.scale), r.baseName, triple(r.base, r.scale),
      `${num(ratio.min)} / **${num(ratio.med)}** / ${num(ratio.max)}`, String(r.n ?? r.subject.n), r.target || '']);
  }
  return lines.map((cells) => `| ${cells.join(' | ')} |`).join('\n');
}

// ------------------------------------------------------------- processes

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: rest[0], ppid: Number(rest[1]) };
  } catch {
    return null;
  }
}

// The process and every process below it, as they stand now.
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const st = readStat(name);
    if (!st) continue;
    if (!children.has(st.ppid)) children.set(st.ppid, []);
    children.get(st.ppid).push(Number(name));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

function kiB(file, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(file, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Memory of a process tree in MiB: the sum of proportional set sizes (shared
// pages divided among the processes that map them, so nothing counts twice)
// and the plain sum of resident sets (shared pages count once per process).
export function treeMemory(root) {
  const pids = processTree(root);
  let pss = 0;
  let rss = 0;
  for (const pid of pids) {
    pss += kiB(`/proc/${pid}/smaps_rollup`, 'Pss');
    rss += kiB(`/proc/${pid}/status`, 'VmRSS');
  }
  return { pss: pss / 1024, rss: rss / 1024, processes: pids.length };
}

const gone = (pid) => {
  const st = readStat(pid);
  return !st || st.state === 'Z' || st.state === 'X';
};

// A started program: `t0` is the clock's reading just before the spawn.
export function startProgram(exe, args, env) {
  const childEnv = { ...process.env, ...env };
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];
  const t0 = performance.now();
  const proc = spawn(exe, args, { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    if (stderr.length < 20000) stderr += d;
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    proc,
    t0,
    exited,
    get stderr() {
      return stderr;
    },
    // Ends the program and everything it started, and waits until they are gone.
    async stop() {
      const pids = processTree(proc.pid);
      for (const pid of pids) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      await exited;
      const end = Date.now() + 10000;
      while (pids.some((p) => !gone(p)) && Date.now() < end) await sleep(20);
    },
  };
}

// ------------------------------------------------------------- remote debugging

// Polls the debugging port until a page target matching `match` is listed.
export async function findTarget(port, match, { timeout = 30000, interval = 2 } = {}) {
  const end = performance.now() + timeout;
  let last = null;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`);
      const target = (await res.json()).find((t) => t.type === 'page' && match(t.url));
      if (target) return target;
      last = null;
    } catch (err) {
      last = err;
    }
    if (performance.now() > end) {
      const why = last ? `the debugging port did not answer (${last.cause?.code || last.message})` : 'no such page listed';
      throw new Error(`timed out after ${timeout / 1000} s waiting for the page target on the debugging port ${port}: ${why}`);
    }
    await sleep(interval);
  }
}

// Evaluates `expression` every `interval` ms until it is true; errors (no
// document yet, script not run yet) count as false.
export async function pollTrue(page, expression, { timeout = 30000, interval = 2 } = {}) {
  const end = performance.now() + timeout;
  for (;;) {
    try {
      if ((await page.evaluate(expression)) === true) return;
    } catch {}
    if (performance.now() > end) throw new Error(`timed out waiting for ${expression}`);
    await sleep(interval);
  }
}

// Processor time (ms) of each thread of the process, summed by the thread's
// name with its number dropped ("llvmpipe-3" counts as "llvmpipe"); the
// process's own first thread is "main" (in Qt WebEngine: the browser's UI thread).
export function threadCpu(pid) {
  const out = {};
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    try {
      const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      const name = tid === String(pid) ? 'main'
        : readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim().replace(/[-_:]?\d+$/, '');
      out[name] = (out[name] || 0) + ns / 1e6;
    } catch {}
  }
  return out;
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}
