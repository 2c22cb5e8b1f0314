// The time a test file has in all: the time-out CTest gives it (TOVREL_TEST_TIMEOUT,
// in seconds; 300 when run by hand), counted from the start of this process, less a
// margin in which a wait that gives up can still say why and the file can stop what
// it started before CTest ends it. Start-up waits (a display, a window, a port, a
// browser) are bounded by this deadline instead of a short time of their own, so a
// slow machine makes them slow, not failed.
//
// A wait is made of polls, and a poll of one question or a few (an X tool run, a
// debugging-protocol call, a fetch). Each question and each poll has a bound of
// its own, far above what one takes on a busy machine: one that never settles
// costs its bound and is counted as a hung poll, and the wait goes on with the
// next, so a stuck tool or a lost answer never takes the whole file with it.
import { execFile } from 'node:child_process';
import { performance } from 'node:perf_hooks';

const timeoutMs = (Number(process.env.TOVREL_TEST_TIMEOUT) || 300) * 1000;
const marginMs = Math.min(30000, timeoutMs / 10);

/** The deadline as a Date.now() reading. */
export const DEADLINE = performance.timeOrigin + timeoutMs - marginMs;

/** Milliseconds left until the deadline; 1 once it has passed (0 means "no time-out" to some). */
export function untilDeadline() {
  return Math.max(1, Math.ceil(DEADLINE - Date.now()));
}

/** How a wait that ran into the deadline says so. */
export function deadlineNote() {
  return `the test file's deadline, ${Math.round((DEADLINE - performance.timeOrigin) / 1000)} s after its start`;
}

// The page and end-to-end files side by side beside sixteen busy loops on 8
// cores (load average 45): the slowest X tool run took 3.8 s (a screenshot),
// the slowest protocol call 4.8 s, the slowest fetch of a target list 3.0 s and
// the slowest poll 4.8 s.
/** The bound of one question: an X tool run, a protocol call, a fetch. */
export const CALL_BOUND_MS = 20000;
// Longer than a question's, so that a poll of one question that hangs is ended by
// the question's own bound, which can say what hung and why.
/** The bound of one poll of a wait. */
export const POLL_BOUND_MS = 30000;

/** An error that marks a question or poll which gave no answer within its bound. */
export function hungError(message) {
  return Object.assign(new Error(message), { hung: true });
}

/**
 * Settles as work(signal) does, or rejects with a hung error (message) once ms have
 * passed, aborting signal so that work can end what it started. What work gives
 * after that is dropped. An abort of cancel (an AbortSignal) rejects at once with
 * its reason, likewise.
 */
export function bounded(work, ms, message, cancel) {
  const abort = new AbortController();
  let timer;
  let onCancel;
  const expired = new Promise((_, reject) => {
    const end = (err) => {
      abort.abort(err);
      reject(err);
    };
    timer = setTimeout(() => end(Object.assign(hungError(message), { expired: true })), ms);
    if (cancel) {
      onCancel = () => end(cancel.reason);
      if (cancel.aborted) onCancel();
      else cancel.addEventListener('abort', onCancel, { once: true });
    }
  });
  const done = Promise.resolve().then(() => work(abort.signal));
  done.catch(() => {});
  return Promise.race([done, expired]).finally(() => {
    clearTimeout(timer);
    cancel?.removeEventListener('abort', onCancel);
  });
}

/**
 * Runs a program (as execFile does) within a bound: one that gives no answer
 * within it is killed, and the error, marked hung, says so, naming it as what.
 * Resolves with its standard output; input, where given, is its standard input.
 * An abort of signal kills it too, with no hung error. Any other failure rejects
 * with execFile's error, its standard error output as stderr.
 */
export function runBounded(file, args, { bound = CALL_BOUND_MS, what = `${file} ${args.join(' ')}`, input, env, signal } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(file, args, { timeout: bound, killSignal: 'SIGKILL', env, signal }, (err, stdout, stderr) => {
      if (!err) return resolve(stdout);
      if (err.killed && !signal?.aborted) return reject(hungError(`${what} gave no answer within ${bound / 1000} s (killed)`));
      reject(Object.assign(err, { stderr: String(stderr) }));
    });
    // A program that ended before it read its input must not take this process with it.
    child.stdin.on('error', () => {});
    if (input !== undefined) child.stdin.end(input);
  });
}

const seconds = (ms) => `${Math.round(ms / 100) / 10} s`;

/**
 * Polls fn (sync or async) until it gives a truthy value, which is returned. Without
 * a timeout (ms) the wait lasts until the test file's deadline; a timeout is for the
 * short wait whose running out is the point.
 *   interval: ms between polls
 *   retry:    true to go on after a poll that throws (its error is the last
 *             word); false to let that error end the wait at once
 *   wake:     wake(check) subscribes check to the events after which a poll is
 *             worth making at once, and gives back the unsubscribe
 *   stop:     a promise, or a list of them, whose first rejection ends the
 *             wait at once with its error (a program or a relay that has
 *             ended, say: no later poll can change that)
 * A poll that gives no answer within its bound, or throws a hung error, counts as
 * hung and the wait goes on; an error marked fatal ends the wait whatever retry
 * says. A wait that gives up says what it waited for, for how long, the last
 * answer or error, and how many of its polls hung.
 */
export async function waitUntil(what, fn, { timeout, interval = 100, retry = true, wake, stop } = {}) {
  const end = timeout === undefined ? DEADLINE : Date.now() + timeout;
  let polls = 0;
  let hung = 0;
  // Whether any poll has answered, with a value (last) or an error (lastError).
  let answered = false;
  let last;
  let lastError = null;
  let woken = null;
  let stopped = null;
  const unsubscribe = wake?.(() => woken?.());
  // A stop ends the poll under way and the pause between polls at once.
  const stopper = new AbortController();
  let waiting = true;
  const onStop = (err) => {
    if (!waiting || stopped) return;
    // One end (a relay's, say) stops many waits: each gets an error of its own,
    // so that what one test adds to its failure stays out of the others'.
    stopped = err instanceof Error ? Object.assign(new Error(err.message), err) : err;
    stopper.abort(err);
    woken?.();
  };
  for (const s of [stop].flat().filter(Boolean)) Promise.resolve(s).then(() => {}, onStop);
  try {
    for (;;) {
      if (stopped) throw stopped;
      polls++;
      const left = Math.max(1, end - Date.now());
      const bound = Math.min(POLL_BOUND_MS, left);
      try {
        const v = await bounded(fn, bound, `a poll for ${what} gave no answer within ${seconds(bound)}`, stopper.signal);
        if (v) return v;
        answered = true;
        last = v;
        lastError = null;
      } catch (err) {
        if (stopped) throw stopped;
        if (err.fatal) throw err;
        if (err.hung && err.expired && bound < POLL_BOUND_MS) {
          // Cut short by the end of the wait, a poll has not shown that it hangs:
          // what the polls before it said stays the last word.
          if (!answered) lastError = err;
        } else {
          if (err.hung) hung++;
          else if (!retry) throw err;
          answered = true;
          lastError = err;
        }
      }
      if (Date.now() >= end) {
        const span = timeout === undefined ? 'until ' + deadlineNote() : timeout + ' ms';
        const word = lastError ? ': ' + lastError.message : ' (last: ' + JSON.stringify(last) + ')';
        throw Object.assign(new Error(`timed out waiting for ${what} (${span})${word}; ${hung} of ${polls} polls hung`), { polls, hung });
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, Math.min(interval, Math.max(0, end - Date.now())));
        woken = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      woken = null;
    }
  } finally {
    waiting = false;
    unsubscribe?.();
  }
}
