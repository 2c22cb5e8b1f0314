// Helpers for driving the real program in a real window: a private X display
// with a window manager, the program started with its own HOME, the page
// reached through the engine's remote-debugging port, and the X tools.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';
import { DEADLINE, deadlineNote, untilDeadline } from '../support/deadline.mjs';

export { untilDeadline };

const run = promisify(execFile);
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

// Polls fn until it gives a truthy value. A single poll that never settles (a
// page that stopped answering) counts against the same deadline, so a hang ends
// as a failure that says what was awaited. How soon a window, a page or a call
// is there depends on the machine, so the wait lasts until the test file's
// deadline; a timeout (ms) is for the short wait whose running out is the point.
export async function waitFor(what, fn, { timeout, interval = 100, deadline = timeout === undefined } = {}) {
  const end = deadline ? DEADLINE : Date.now() + timeout;
  let last;
  for (;;) {
    try {
      let timer;
      const expired = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('no answer')), Math.max(0, end - Date.now()));
      });
      const v = await Promise.race([fn(), expired]).finally(() => clearTimeout(timer));
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what} (${deadline ? 'until ' + deadlineNote() : timeout + ' ms'})${last ? ': ' + last.message : ''}`);
    }
    await sleep(interval);
  }
}

// Resolves with the process's exit, or at once when it has already ended.
function ended(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => proc.once('exit', resolve));
}

// Ends the processes and waits until they are gone (SIGKILL for one that lingers).
async function stopAll(procs) {
  await Promise.all(procs.filter((proc) => proc && proc.pid !== undefined).map(async (proc) => {
    proc.kill('SIGTERM');
    const gone = ended(proc);
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'late'); });
    if ((await Promise.race([gone, late])) === 'late') proc.kill('SIGKILL');
    clearTimeout(timer);
    await gone;
  }));
}

// Rejects once the process fails to start or ends, naming it (and what it said
// last on its error output, where that is read). Such an error is marked ended.
function failure(proc, name) {
  let said = '';
  proc.stderr?.on('data', (d) => { said = (said + d).slice(-300); });
  const ended = (text) => Object.assign(new Error(text), { ended: true });
  return new Promise((_, reject) => {
    proc.once('error', (err) => reject(ended(`${name} did not start: ${err.message}`)));
    proc.once('exit', (code, signal) => reject(ended(`${name} ended with ${code ?? signal}${said.trim() ? ': ' + said.trim() : ''}`)));
  });
}

// The display number Xvfb writes to its descriptor 3 once it accepts clients.
function displayNumber(xvfb) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not say its display by ${deadlineNote()}`)), untilDeadline());
    const settle = (fn, value) => {
      clearTimeout(timer);
      fn(value);
    };
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) settle(resolve, text.trim());
    });
    failure(xvfb, 'Xvfb').catch((err) => settle(reject, err));
  });
}

// Xvfb on a display number it picks itself (so tests side by side never share
// one), with openbox as the window manager. Both are waited for until the test
// file's deadline. If either ends before it is ready, both are ended and a fresh
// pair started, until the deadline; the last failure is the error.
export async function startDisplay() {
  for (;;) {
    try {
      return await startDisplayOnce();
    } catch (err) {
      if (!err.ended || untilDeadline() <= 1000) throw err;
      console.error(`# the display did not come up (${err.message}); starting another`);
    }
  }
}

async function startDisplayOnce() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let wm = null;
  let display;
  try {
    display = `:${await displayNumber(xvfb)}`;
    wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
    const wmFailed = failure(wm, 'openbox');
    await Promise.race([
      waitFor('openbox', async () => /Openbox/i.test(await x(display, 'wmctrl', ['-m'])), { deadline: true }),
      wmFailed,
    ]);
  } catch (err) {
    await stopAll([wm, xvfb]);
    throw err;
  }
  return {
    display,
    env: { DISPLAY: display },
    stop: () => stopAll([wm, xvfb]),
  };
}

// An X tool against the display. One that hangs is ended at the deadline, so it
// cannot keep the test file alive past it.
export function x(display, tool, args) {
  return run(tool, args, { env: { ...process.env, DISPLAY: display }, timeout: untilDeadline(), killSignal: 'SIGKILL' })
    .then((r) => r.stdout);
}

// The program, started as a user would start it, with a private HOME.
export async function launch({ display, home, env = {}, app = APP, debugPort = true, args = [] } = {}) {
  const ownHome = !home;
  home = home || mkdtempSync(join(tmpdir(), 'tovrel-home-'));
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
  const proc = spawn(app, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  proc.stdout.on('data', (d) => (out.stdout += d));
  proc.stderr.on('data', (d) => (out.stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    proc,
    home,
    port,
    out,
    exited,
    async kill() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await exited;
      if (ownHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// A remote-debugging session with one page target.
export async function cdp(wsUrl) {
  const ws = new WebSocket(wsUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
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
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params }));
    });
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

// A connection to the embedded page (or the page at another address) through
// the remote-debugging protocol.
export async function connectPage(port, { urlPrefix = 'tovrel://voice.localhost/' } = {}) {
  const target = await waitFor(`the page ${urlPrefix} on the debugging port ${port}`, async () => {
    const res = await fetch(`http://127.0.0.1:${port}/json/list`);
    const list = await res.json();
    return list.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
  }, { deadline: true });
  return cdp(target.webSocketDebuggerUrl);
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

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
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
