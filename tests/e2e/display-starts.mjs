// Starts and stops displays (startDisplay of lib.mjs: Xvfb with openbox) many at
// a time, each worker in a namespace of its own as the test files are
// (tovrel_netns), with busy loops beside them, and counts what went wrong: the
// pairs started afresh and why, and the starts that took longer than --hang
// seconds (ended and counted as hung). Not a test: a load check of the display
// start-up, for a change to it or to tovrel_netns.
//
//   node tests/e2e/display-starts.mjs --netns build-test/tests/support/tovrel_netns \
//     [--workers 16] [--starts 10] [--busy 8] [--hang 120] [--lib tests/e2e/lib.mjs]
//
// Every worker writes one JSON line per start; the summary comes last. Runs
// that share the X socket and keymap directories (a tovrel_netns without its
// mount namespace) are best kept off the machine's own: inside
//   unshare --mount --propagation slave sh -c 'mount -t tmpfs -o mode=1777 x /tmp/.X11-unix &&
//     mount -t tmpfs x /var/lib/xkb && exec node tests/e2e/display-starts.mjs ...'
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const here = fileURLToPath(import.meta.url);

async function worker() {
  process.env.TOVREL_CALL ||= 'unused';
  const { startDisplay, descendants } = await import(pathToFileURL(resolve(opt('lib', resolve(here, '../lib.mjs')))).href);
  const hangMs = Number(opt('hang', 120)) * 1000;
  const starts = Number(opt('starts', 10));
  const fresh = [];
  const log = console.error;
  console.error = (...a) => {
    const text = a.join(' ');
    if (text.startsWith('# the display did not come up')) fresh.push(text.slice(31, 200));
    else log(...a);
  };
  for (let i = 0; i < starts; i++) {
    fresh.length = 0;
    const t0 = Date.now();
    let timer;
    const hung = new Promise((r) => { timer = setTimeout(r, hangMs, 'hung'); });
    const started = startDisplay();
    const outcome = await Promise.race([started.then((d) => ({ d }), (err) => ({ err })), hung]);
    clearTimeout(timer);
    const ms = Date.now() - t0;
    const line = { ms, fresh: [...fresh] };
    if (outcome === 'hung') {
      line.hung = true;
      // What the start left running goes with this worker; the driver starts
      // another for the starts still to make.
      for (const p of await descendants(process.pid)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
      process.stdout.write(JSON.stringify(line) + '\n', () => process.exit(0));
      return;
    } else if (outcome.err) {
      line.error = outcome.err.message.slice(0, 300);
    } else {
      await outcome.d.stop();
    }
    process.stdout.write(JSON.stringify(line) + '\n');
  }
  process.exit(0);
}

async function driver() {
  const netns = opt('netns');
  if (!netns) throw new Error('--netns names the tovrel_netns program');
  const workers = Number(opt('workers', 16));
  const busy = Array.from({ length: Number(opt('busy', 8)) }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  const starts = Number(opt('starts', 10));
  const passOn = ['lib', 'hang'].flatMap((k) => (opt(k) ? [`--${k}`, opt(k)] : []));
  const lines = [];
  const t0 = Date.now();
  const run = (w, left) => new Promise((done) => {
    const child = spawn(netns, [process.execPath, here, '--worker', '--starts', String(left), ...passOn], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, TOVREL_TEST_TIMEOUT: String(24 * 3600) },
    });
    createInterface({ input: child.stdout }).on('line', (l) => {
      const line = { worker: w, ...JSON.parse(l) };
      lines.push(line);
      left--;
      console.log(JSON.stringify(line));
    });
    child.on('exit', () => done(left));
  });
  await Promise.all(Array.from({ length: workers }, async (_, w) => {
    for (let left = starts, was = 0; left > 0 && left !== was; ) {
      was = left;
      left = await run(w, left);
    }
  }));
  for (const b of busy) b.kill('SIGKILL');
  const ms = lines.map((l) => l.ms).sort((a, b) => a - b);
  const q = (f) => ms[Math.min(ms.length - 1, Math.floor(f * ms.length))];
  const reasons = {};
  for (const l of lines) {
    for (const r of l.fresh) {
      const key = r.replace(/:\d+/g, ':N').replace(/\d+(\.\d+)? s\b/g, 'N s').slice(0, 90);
      reasons[key] = (reasons[key] || 0) + 1;
    }
  }
  console.log(JSON.stringify({
    workers,
    starts: lines.length,
    hung: lines.filter((l) => l.hung).length,
    failed: lines.filter((l) => l.error).length,
    freshPairs: lines.reduce((n, l) => n + l.fresh.length, 0),
    reasons,
    msPerStart: { min: ms[0], median: q(0.5), p90: q(0.9), max: ms[ms.length - 1] },
    wallSeconds: Math.round((Date.now() - t0) / 1000),
  }, null, 1));
}

await (args.includes('--worker') ? worker() : driver());
