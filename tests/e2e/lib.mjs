// Helpers for driving the real program in a real window: a private X display
// with a window manager, the program started with its own HOME, the page
// reached through the engine's remote-debugging port, and the X tools.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, unlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { basename } from 'node:path';
import WebSocket from 'ws';
import { CALL_BOUND_MS, bounded, hungError, runBounded, untilDeadline, waitUntil } from '../support/deadline.mjs';
import { CLEANUP_BOUND_MS, atProcessEnd, cleanUp, howEnded, processRuns, stopInTurn, tempFolder, useCleanUps } from '../support/cleanup.mjs';

export { untilDeadline, cleanUp, stopInTurn, useCleanUps };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const APP = process.env.TOVREL_CALL;
if (!APP) throw new Error('TOVREL_CALL must name the tovrel-call executable');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// What every wait of this file needs besides its programs (a relay, say): the
// end of one, a promise that rejects, ends every wait at once.
const fileStops = new Set();
/** Ends every wait of this file, from now on, as soon as failed rejects. */
export function endEveryWaitOn(failed) {
  fileStops.add(failed);
}

// Polls fn until it gives a truthy value (see waitUntil): a poll that throws is
// made again, one that hangs costs its bound and is counted. How soon a window, a
// page or a call is there depends on the machine, so the wait lasts until the
// test file's deadline; a timeout (ms) is for the short wait whose running out is
// the point. A wait on a program (program: one from launch, or a list of them)
// ends as soon as one of them ends, or its display, with how it ended.
export function waitFor(what, fn, { timeout, interval = 100, deadline = timeout === undefined, program } = {}) {
  const stop = [...[program].flat().filter(Boolean).map((p) => p.failed), ...fileStops];
  return waitUntil(what, fn, { timeout: deadline ? undefined : timeout, interval, stop });
}

// Resolves with the process's exit, or at once when it has already ended.
function ended(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => proc.once('exit', resolve));
}

// Ends the processes and waits until they are gone (SIGKILL for one that
// lingers); one that outlives its SIGKILL by the clean-up bound fails, named.
async function stopAll(procs) {
  await Promise.all(procs.filter((proc) => proc && proc.pid !== undefined).map(async (proc) => {
    proc.kill('SIGTERM');
    const gone = ended(proc);
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'late'); });
    if ((await Promise.race([gone, late])) === 'late') proc.kill('SIGKILL');
    clearTimeout(timer);
    await bounded(() => gone, CLEANUP_BOUND_MS, `${basename(proc.spawnfile)} (pid ${proc.pid}) did not end within ${CLEANUP_BOUND_MS / 1000} s of its SIGKILL`);
  }));
}

// Rejects once the process fails to start or ends, naming it, its pid and how it
// ended (and what it said last on its standard and error output, where those
// are read). Such an error is marked for a fresh try.
function failure(proc, name) {
  let said = '';
  for (const stream of [proc.stdout, proc.stderr]) stream?.on('data', (d) => { said = (said + d).slice(-300); });
  const ended = (text, how) => Object.assign(new Error(text), { retry: true, how });
  const failed = new Promise((_, reject) => {
    proc.once('error', (err) => reject(ended(`${name} did not start: ${err.message}`, { error: err.message })));
    proc.once('exit', (code, signal) => reject(ended(`${name} (pid ${proc.pid}) ${howEnded({ code, signal })}${said.trim() ? ': ' + said.trim() : ''}`, { code, signal })));
  });
  failed.catch(() => {});
  return failed;
}

// The display number Xvfb writes to its descriptor 3 once it accepts clients.
function displayNumber(xvfb, failed, ms) {
  const said = new Promise((resolve) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
  });
  return bounded(() => Promise.race([said, failed]), ms, `Xvfb did not say its display within ${ms / 1000} s`)
    .catch((err) => { throw Object.assign(err, { retry: true }); });
}

// How long a display and its window manager may take to come up before the pair
// is ended and a fresh one started. Sixteen pairs starting side by side, each
// in a namespace of its own, beside eight busy loops on 8 cores took 3.0 s at
// most in 480 starts (display-starts.mjs); the bound grows with each fresh
// pair, and all of them stay within the test file's deadline.
const PAIR_BOUND_MS = 45000;
const PAIR_BOUND_STEP_MS = 30000;

// Xvfb on a display number it picks itself (so displays of one test file never
// share one; files side by side each have their own socket directory, see
// tests/support/netns.cpp), with openbox as the window manager. If either ends
// before it is ready, or the pair is not up within its bound, both are ended and
// a fresh pair started, until the deadline; the last failure is the error.
export async function startDisplay() {
  for (let tries = 0; ; tries++) {
    const bound = Math.min(PAIR_BOUND_MS + tries * PAIR_BOUND_STEP_MS, untilDeadline());
    try {
      return await startDisplayOnce(bound);
    } catch (err) {
      if (!err.retry) throw err;
      if (untilDeadline() <= 1000) {
        throw tries ? new Error(`none of ${tries + 1} displays came up by the test file's deadline; the last: ${err.message}`) : err;
      }
      console.error(`# the display did not come up (${err.message}); starting another`);
    }
  }
}

// The displays this process started and that still run or ended unstopped, by
// their name (":0"): a program started on one is watched with it.
const screens = new Map();

// Xvfb's lock file for a display; a server killed outright leaves it behind.
const lockFile = (display) => `/tmp/.X${display.slice(1)}-lock`;
function removeLock(display, pid) {
  try {
    if (Number(readFileSync(lockFile(display), 'utf8').trim()) === pid) unlinkSync(lockFile(display));
  } catch {
    // none, or another server's
  }
}

async function startDisplayOnce(bound) {
  const by = Date.now() + bound;
  // Without -noreset the server resets whenever its last client leaves: before
  // openbox holds its connection, every poll of it can be that last client.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let display;
  const forgetXvfb = atProcessEnd(() => {
    xvfb.kill('SIGKILL');
    if (display) removeLock(display, xvfb.pid);
  });
  const xvfbFailed = failure(xvfb, 'Xvfb');
  let wm = null;
  let wmFailed;
  try {
    display = `:${await displayNumber(xvfb, xvfbFailed, bound)}`;
    // openbox says why it cannot start on its standard output.
    wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
    const forgetWm = atProcessEnd(() => wm.kill('SIGKILL'));
    wm.once('exit', forgetWm);
    wmFailed = failure(wm, 'openbox');
    await Promise.race([
      waitUntil(`openbox on ${display}`, async () => /Openbox/i.test(await x(display, 'wmctrl', ['-m'])), {
        timeout: Math.max(1, by - Date.now()),
      }).catch((err) => { throw Object.assign(err, { retry: true }); }),
      wmFailed,
      xvfbFailed,
    ]);
  } catch (err) {
    await stopAll([wm, xvfb]);
    forgetXvfb();
    throw err;
  }
  // From here on, the end of either is the display's end: every program on it
  // is told, and no program is started on it again.
  let stopping = false;
  let gone = null;
  const failed = Promise.race([xvfbFailed, wmFailed]).catch(async (first) => {
    if (stopping) return new Promise(() => {});
    // A window manager ends when its server does, and this process may hear of
    // the two in either order: the server's end, if it comes, is the cause.
    const err = first.message.startsWith('Xvfb') ? first
      : await Promise.race([xvfbFailed.catch((e) => e), sleep(processRuns(xvfb.pid) ? 500 : CALL_BOUND_MS).then(() => first)]);
    const who = err.message.startsWith('openbox') ? `the window manager of the display ${display}` : `the display ${display}`;
    gone = Object.assign(new Error(`${who} ended: ${err.message}`), { fatal: true, display, ended: err.how });
    throw gone;
  });
  failed.catch(() => {});
  const screen = {
    display,
    env: { DISPLAY: display },
    pids: { xvfb: xvfb.pid, wm: wm.pid },
    failed,
    /** The error of its end, once it has ended unstopped; else null. */
    gone: () => gone,
    /**
     * Whether its server or window manager has ended, though this process may
     * not have heard yet (checked twice, a moment apart: a program sees the
     * server's connection close a moment before the server has quite ended).
     */
    async endedNow() {
      if (stopping) return false;
      if (gone || !processRuns(xvfb.pid) || !processRuns(wm.pid)) return true;
      await sleep(50);
      return !processRuns(xvfb.pid) || !processRuns(wm.pid);
    },
    stop: async () => {
      stopping = true;
      screens.delete(display);
      await stopAll([wm, xvfb]);
      forgetXvfb();
    },
  };
  screens.set(display, screen);
  return screen;
}

// An X tool against the display. One that gives no answer within its bound is
// killed, and its error is marked hung. A tool run on a program's window
// (program: from launch) ends as soon as the program ends, with how it ended.
export async function x(display, tool, args, { bound = CALL_BOUND_MS, program = null } = {}) {
  const abort = new AbortController();
  const ran = runBounded(tool, args, {
    bound: Math.min(bound, untilDeadline()),
    what: `${tool} ${args.join(' ')} on ${display}`,
    env: { ...process.env, DISPLAY: display },
    signal: abort.signal,
  });
  if (!program) return ran;
  ran.catch(() => {});
  try {
    return await Promise.race([ran, program.failed]);
  } finally {
    abort.abort();
  }
}

// Whether the display answers a question at all (bounded by ms).
export async function displayAnswers(display, ms) {
  try {
    await x(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { bound: ms });
    return true;
  } catch {
    return false;
  }
}

// The processes of a process group, as the system shows them now.
export function groupMembers(pgid) {
  const members = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // After the command name: state, parent, process group.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid && fields[0] !== 'Z') members.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group is gone
  }
}

// The program, started as a user would start it, with a private HOME, as the
// leader of a process group of its own, so that kill() ends everything it
// started, whoever its parent is by then. From launch on, the program's end is
// watched: failed rejects as soon as it ends (unless kill() ended it), with its
// exit code or signal and the last lines of its error output, and every wait
// and protocol call given the program ends with that.
export async function launch({ display, home, env = {}, app = APP, debugPort = true, args = [] } = {}) {
  // A display that has ended takes no program: the program could only fail, for
  // a reason that is the display's.
  const screen = display ? screens.get(display) : null;
  if (screen?.gone()) {
    throw Object.assign(new Error(`${basename(app)} was not started: ${screen.gone().message}`), { fatal: true });
  }
  const folder = home ? null : tempFolder('tovrel-home-');
  home = home || folder.path;
  const port = debugPort ? await freePort() : null;
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: '',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    ...(display ? { DISPLAY: display } : {}),
    ...(port ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } : {}),
    ...env,
  };
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];
  const proc = spawn(app, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const name = `${basename(app)} (pid ${proc.pid}${display ? ' on ' + display : ''})`;
  // However this process ends, the program's group ends with it.
  const forget = proc.pid === undefined ? () => {} : atProcessEnd(() => signalGroup(proc.pid, 'SIGKILL'));
  const out = { stdout: '', stderr: '' };
  proc.stdout.on('data', (d) => (out.stdout += d));
  proc.stderr.on('data', (d) => (out.stderr += d));
  // Its error output is read to the end, or for a moment where something it
  // started still holds the pipe.
  const drained = new Promise((resolve) => proc.stderr.once('close', resolve));
  const exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => resolve({ code, signal }));
    proc.once('error', (err) => resolve({ code: null, signal: null, error: err }));
  });
  let killed = false;
  let how = null;
  exited.then((end) => { how = end; });
  // The program's end or its display's, whichever comes first; the display's is
  // named first, since a program that loses its display ends for that reason.
  const screenEnd = screen ? screen.failed.catch((err) => err) : new Promise(() => {});
  const failed = Promise.race([exited, screenEnd]).then(async (first) => {
    const lostDisplay = first instanceof Error ? first
      : screen && (screen.gone() || (await screen.endedNow() ? await bounded(() => screenEnd, CALL_BOUND_MS, 'the display\'s end').catch(() => null) : null));
    const end = first instanceof Error ? await Promise.race([exited, sleep(2000)]) : first;
    if (end) await Promise.race([drained, sleep(500)]);
    const said = out.stderr.trim().split('\n').slice(-8).join('\n');
    const what = !end ? 'still runs' : end.error ? `did not start: ${end.error.message}`
      : killed ? `was ended by the test (${howEnded(end)})` : howEnded(end);
    const own = `${name} ${what}. The last lines of its error output:\n${said || '(none)'}`;
    throw Object.assign(new Error(lostDisplay ? `${lostDisplay.message}; then ${own}` : own), { fatal: true, ended: end ?? null });
  });
  failed.catch(() => {});
  return {
    proc,
    name,
    display,
    home,
    port,
    out,
    exited,
    failed,
    /** The error failed rejects with, once the program has ended within ms; else null. */
    async endedWithin(ms) {
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(resolve, ms, null); });
      try {
        return await Promise.race([failed.catch((err) => err), late]);
      } finally {
        clearTimeout(timer);
      }
    },
    // Ends the whole process group, and what the program started outside it,
    // and waits, bounded, until none of it is left; never throws in a test (see
    // cleanUp). The pipes are let go of either way, so that nothing left
    // behind keeps this process alive.
    async kill() {
      killed = true;
      const pgid = proc.pid;
      if (pgid !== undefined) {
        const strays = how === null ? await descendants(pgid).catch(() => []) : [];
        signalGroup(pgid, 'SIGKILL');
        for (const p of strays) {
          try {
            process.kill(p.pid, 'SIGKILL');
          } catch {
            // gone
          }
        }
        await cleanUp(`ending ${name} and what it started`, async (signal) => {
          await exited;
          while (!signal.aborted && groupMembers(pgid).length > 0) {
            signalGroup(pgid, 'SIGKILL');
            await new Promise((r) => setTimeout(r, 50));
          }
          const left = groupMembers(pgid);
          if (left.length) throw new Error(`left: ${left.join(', ')}`);
        });
        forget();
      }
      proc.stdout.destroy();
      proc.stderr.destroy();
      folder?.remove();
    },
  };
}

// A thread's state as /proc shows it: its run state, the kernel function it
// sleeps in, and its kernel stack where that is readable.
function threadState(pid) {
  const read = (file) => {
    try {
      return readFileSync(`/proc/${pid}/${file}`, 'utf8').trim();
    } catch {
      return '';
    }
  };
  const stat = read('stat');
  if (!stat) return 'gone';
  const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
  const stack = read('stack').split('\n').map((l) => l.replace(/^\[<[0-9a-f]+>\] /, '').replace(/\+0x.*$/, '')).filter(Boolean);
  return `state ${state}, wchan ${read('wchan') || '0'}${stack.length ? ', stack ' + stack.join(' < ') : ''}`;
}

// How long the display may take to answer when a program it holds did not.
const DISPLAY_CHECK_MS = 8000;

// What shows why a program does not answer: its main thread's state, that of
// its engine's processes (the page's renderer among them) and the last lines of
// its error output.
async function programState(program) {
  // A renderer forked from the engine's zygote keeps the zygote's command line.
  const helpers = (await descendants(program.proc.pid))
    .map((p) => `${p.pid} (${(p.argv.find((a) => a.startsWith('--type=')) || basename(p.argv[0] || '?')).replace('--type=', '')}): ${threadState(p.pid)}`);
  const said = program.out.stderr.trim().split('\n').slice(-8).join('\n');
  return `Main thread: ${threadState(program.proc.pid)}. `
    + (helpers.length ? `Its engine's processes: ${helpers.join('; ')}. ` : '')
    + `The last lines of its error output:\n${said || '(none)'}`;
}

// The error for a question the program left unanswered (err, marked hung). A
// program that has ended is named with how it ended. If its display answers,
// the program itself is frozen as a user would see it: the error is fatal and
// names the program, with its state. If the display does not answer either,
// the question stays one hung poll.
async function unanswered(program, err) {
  const ended = await program.endedWithin(0);
  if (ended) return ended;
  const verdict = !program.display || !(await displayAnswers(program.display, DISPLAY_CHECK_MS))
    ? hungError(`${err.message}, and ${program.display ? 'its display ' + program.display + ' gave no answer either' : 'it has no display'}`)
    : Object.assign(new Error(`${program.name} stopped answering: ${err.message} while its display answers. `
      + await programState(program)), { fatal: true });
  // It may have ended while its display was asked.
  return (await program.endedWithin(0)) ?? verdict;
}

// How long a program whose debugging connection closed may take to be seen
// ending, before the closing is put down to the connection alone.
const CLOSE_GRACE_MS = 5000;

// A remote-debugging session with one page target. With a bound (ms), a call
// not answered within it fails marked hung; with the program (from launch),
// every call ends as soon as the program ends, naming how, and a call left
// unanswered names the program where its display still answers (see
// unanswered).
export async function cdp(wsUrl, { program = null, bound = null } = {}) {
  const blame = async (err) => {
    if (err.hung && program) throw await unanswered(program, err);
    throw err;
  };
  // Rejects with the program's end; never settles without a program.
  const ending = program ? program.failed : new Promise(() => {});
  const ws = new WebSocket(wsUrl, { perMessageDeflate: false });
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const opening = () => Promise.race([opened, ending]);
  await (bound ? bounded(opening, bound, `the debugging connection ${wsUrl} did not open within ${bound / 1000} s`) : opening())
    .catch((err) => {
      ws.terminate();
      return blame(err);
    });
  let nextId = 1;
  const waiting = new Map();
  ws.on('message', (data) => {
    const msg = JSON.parse(String(data));
    if (msg.id && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  });
  ws.on('close', () => {
    for (const resolve of waiting.values()) resolve({ error: { message: 'connection closed' } });
    waiting.clear();
  });
  const send = (method, params = {}) => {
    const id = nextId++;
    const answer = new Promise((resolve) => {
      waiting.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params }));
    }).then(async (msg) => {
      if (!msg.error || !program || msg.error.message !== 'connection closed') return msg;
      // A closed connection is most often the program's end: say how it ended.
      const ended = await program.endedWithin(CLOSE_GRACE_MS);
      if (ended) throw ended;
      return { error: { message: `the debugging connection to ${program.name} closed` } };
    });
    const what = method === 'Runtime.evaluate' ? `${method} of ${JSON.stringify(params.expression.slice(0, 80))}` : method;
    const call = () => Promise.race([answer, ending]);
    return (bound ? bounded(call, bound, `${what} gave no answer within ${bound / 1000} s`) : call())
      .catch((err) => {
        waiting.delete(id);
        return blame(err);
      });
  };
  return {
    send,
    // The value of an expression in the page, a promise awaited.
    async evaluate(expression) {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.error) throw new Error(r.error.message);
      if (r.result.exceptionDetails) {
        const ex = r.result.exceptionDetails;
        throw new Error(ex.exception?.description || ex.exception?.value || ex.text);
      }
      return r.result.result.value;
    },
    close() {
      ws.close();
    },
  };
}

// A connection to the program's embedded page (or the page at another address)
// through the remote-debugging protocol. Each fetch of the target list and each
// call on the page has a bound of its own.
export async function connectPage(program, { urlPrefix = 'tovrel://voice.localhost/' } = {}) {
  const list = `http://127.0.0.1:${program.port}/json/list`;
  const target = await waitFor(`the page ${urlPrefix} on the debugging port ${program.port}`, async () => {
    let targets;
    try {
      const res = await fetch(list, { signal: AbortSignal.timeout(CALL_BOUND_MS) });
      targets = await res.json();
    } catch (err) {
      if (err.name !== 'TimeoutError') throw err;
      throw await unanswered(program, hungError(`the fetch of ${list} gave no answer within ${CALL_BOUND_MS / 1000} s`));
    }
    return targets.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
  }, { program }).catch(async (err) => {
    // A program that never opened its port may be stuck rather than slow.
    if (err.fatal) throw err;
    throw new Error(`${err.message}. ${program.name}: ${await programState(program)}`);
  });
  return cdp(target.webSocketDebuggerUrl, { program, bound: CALL_BOUND_MS });
}

// Absolute position and size of a window's client area, by title.
export async function windowGeometry(display, title) {
  const out = await x(display, 'xwininfo', ['-name', title]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// A window's frame (by title) as the window manager draws it around the client area:
// position and size, the four extents the manager reports (all 0 before it has
// framed the window), and the client area itself.
export async function frameGeometry(display, title) {
  const client = await windowGeometry(display, title);
  const id = await windowId(display, title);
  const extents = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(await x(display, 'xprop', ['-id', id, '_NET_FRAME_EXTENTS']));
  const [left, right, top, bottom] = extents ? extents.slice(1).map(Number) : [0, 0, 0, 0];
  return {
    x: client.x - left,
    y: client.y - top,
    width: client.width + left + right,
    height: client.height + top + bottom,
    left,
    right,
    top,
    bottom,
    client,
  };
}

// The root window's available area (the screen less panels), as the window
// manager publishes it.
export async function workArea(display) {
  const m = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(await x(display, 'xprop', ['-root', '_NET_WORKAREA']));
  const [ax, ay, width, height] = m.slice(1).map(Number);
  return { x: ax, y: ay, width, height };
}

export async function windowId(display, title) {
  const out = await x(display, 'xdotool', ['search', '--name', `^${title}$`]);
  return out.trim().split('\n')[0];
}

export async function screenshot(display, file) {
  await x(display, 'import', ['-window', 'root', file]);
}

// A fresh folder, removed when this process ends however it ends (or earlier,
// by the caller).
export function tempDir(prefix) {
  return tempFolder(prefix).path;
}

// Every process below pid, each with its command line as the system shows it.
export async function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The parent is the second field after the command name in parentheses.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const below = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents) {
      if (below.has(parent) && !below.has(child)) {
        below.add(child);
        grew = true;
      }
    }
  }
  below.delete(pid);
  const out = [];
  for (const p of below) {
    try {
      const argv = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').filter(Boolean);
      out.push({ pid: p, argv });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
