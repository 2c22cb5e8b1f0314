// Clean-ups of a test: closing what it opened, stopping what it started. Each has
// a bound of its own, so one that hangs costs that bound and says what hung.
//
// Inside a test a clean-up never throws: it usually runs in a `finally`, where an
// error would replace the one that failed the test, and the first failure is the
// one worth reading. What fails is kept and reported when the test ends
// (endTest): added to the test's own failure where it has one, else as the
// failure of a test that would have passed. Outside a test (a suite's hooks) a
// clean-up throws as any step does.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeEach, afterEach } from 'node:test';
import { bounded } from './deadline.mjs';

// Closing a browser context, ending a program's process group, stopping a
// server: a second or two on a busy machine.
/** The bound of one clean-up step. */
export const CLEANUP_BOUND_MS = 30000;

let failures = null;

/** Opens the record of the test that starts now. */
export function beginTest() {
  failures = [];
}

/**
 * Closes the record of the test that ended (t, its context in an afterEach hook).
 * A failed clean-up adds its words to the test's failure, or fails the test.
 */
export function endTest(t) {
  const err = t?.error && (t.error.cause ?? t.error);
  // A clean-up that fails for the reason the test did (a relay that ended, say)
  // says nothing new.
  const failed = (failures || []).filter((f) => !(err instanceof Error && f.endsWith(err.message)));
  failures = null;
  if (failed.length === 0) return;
  const words = failed.map((f) => `\n  and the clean-up after it failed: ${f}`).join('');
  if (err instanceof Error) {
    addToFailure(err, words);
    return;
  }
  throw new Error(`the clean-up after the test failed: ${failed.join('; ')}`);
}

/** Adds words to a failure's message, and to its stack where the message stands. */
export function addToFailure(err, words) {
  if (!words) return;
  // The stack holds the message as it was when first read: read it before.
  const stack = String(err.stack ?? '');
  err.message += words;
  const at = stack.search(/\n\s+at /);
  err.stack = at < 0 ? stack + words : stack.slice(0, at) + words + stack.slice(at);
}

/** beginTest and endTest around each test of the file. */
export function useCleanUps() {
  beforeEach(() => beginTest());
  afterEach((t) => endTest(t));
}

/**
 * Runs work() bounded by ms; what it throws, or its running past the bound, is
 * the failure of "what". In a test that is kept for endTest and this resolves
 * with the error; outside one it throws.
 */
export async function cleanUp(what, work, { bound = CLEANUP_BOUND_MS } = {}) {
  try {
    await bounded(work, bound, `${what} did not finish within ${bound / 1000} s`);
    return null;
  } catch (err) {
    const text = err.expired ? err.message : `${what}: ${err.message}`;
    if (!failures) throw Object.assign(new Error(text), { cause: err });
    failures.push(text);
    return err;
  }
}

/**
 * Stops, in turn, what each [what, step] names: every step is taken whatever the
 * one before did, each as a clean-up (bounded), and what failed is thrown at the
 * end (in a test it is kept for endTest instead).
 */
export async function stopInTurn(steps) {
  const failed = [];
  for (const [what, step] of steps) {
    const err = await cleanUp(what, step).catch((e) => e);
    if (err && !failures) failed.push(err.message);
  }
  if (failed.length) throw new Error(failed.join('; '));
}

// What a test process must take with it however it ends: normally, through an
// uncaught error, or ended by a signal (which then takes its usual course). A
// child left behind (a relay, a display, a program) would hold a port, a
// display or the test's output pipes; a folder left behind holds a relay's
// files, a program's profile or a private key. The last thing registered is
// ended first, so a folder outlives the process that writes in it.
const atEnd = new Set();
const endAll = () => {
  for (const fn of [...atEnd].reverse()) {
    try {
      fn();
    } catch {
      // best effort: the process is ending
    }
  }
  atEnd.clear();
};
let hooked = false;
/** Runs fn (synchronous) when this process ends, until the returned function is called. */
export function atProcessEnd(fn) {
  if (!hooked) {
    hooked = true;
    process.once('exit', endAll);
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      process.once(signal, () => {
        endAll();
        process.kill(process.pid, signal);
      });
    }
  }
  atEnd.add(fn);
  return () => atEnd.delete(fn);
}

/** Whether a process runs: one that has ended and waits for its parent does not. */
export function processRuns(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

/** How a process ended, in words, from its exit's code and signal. */
export function howEnded({ code, signal }) {
  return signal ? `ended with signal ${signal}` : `ended with exit code ${code}`;
}

// A process killed a moment ago may still finish the file operation it was in,
// so a removal right after its kill is tried again a few times.
const removeNow = (dir) => rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 20 });

// Everything this test process and what it starts put in the temporary folder
// (a program's home, a relay's files, an engine's and a sound client's folders,
// a browser's profile) goes into one folder of this process's own, removed when
// it ends, however it ends: registered first, it is the last thing taken.
const runFolder = mkdtempSync(join(tmpdir(), 'tovrel-run-'));
process.env.TMPDIR = runFolder;
atProcessEnd(() => removeNow(runFolder));

/**
 * A fresh folder in the system's temporary folder, its name starting with
 * prefix: removed by remove(), or when this process ends, however it ends.
 */
export function tempFolder(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const forget = atProcessEnd(() => removeNow(dir));
  return {
    path: dir,
    remove() {
      forget();
      removeNow(dir);
    },
  };
}
