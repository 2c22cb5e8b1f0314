// Shared set-up of the page tests: the page served from src/ on loopback with its
// build placeholders filled in, the signalling fixture, Debian's Chromium driven
// headless, and per-participant browser contexts with an optional fake host
// bridge and optional instrumented media devices. Every wait here on the
// machine's speed lasts until the test file's deadline, and each test's
// participants are closed when it ends (useRig), so a busy moment costs the one
// wait that met it, never the tests after it.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { startSignalServer } from '../fixtures/signal-server.mjs';
import { startTurnServer } from '../fixtures/turn-server.mjs';
import { untilDeadline, waitUntil } from '../support/deadline.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SRC_DIR = path.resolve(here, '../../src');

export const SIGNAL_HOST = 'signal.test';
export const ROOM = 'page-test-room-0a1b2c3d4e5f6g7h8i9j';
if (!/^[a-z0-9-]{35}$/.test(ROOM)) throw new Error('test room must be 35 characters of a-z, 0-9, -');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

export function pageFile(name) {
  const raw = fs.readFileSync(path.join(SRC_DIR, name));
  if (name.endsWith('.png')) return raw;
  return Buffer.from(raw.toString('utf8')
    .replaceAll('@SIGNAL_HOST@', SIGNAL_HOST)
    .replaceAll('@FIXED_ROOM@', ROOM), 'utf8');
}

// Serves exactly the page's four files; the page's origin is a "localhost" name,
// a secure context like the program's own page origin.
export async function startPageServer() {
  const server = http.createServer((req, res) => {
    let name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    if (!['index.html', 'main.js', 'style.css', 'icon.png'].includes(name)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(name)], 'cache-control': 'no-store' });
    res.end(pageFile(name));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://app.localhost:${port}/`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
  };
}

export async function launchBrowser(signalPort) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: untilDeadline(),
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      '--ignore-certificate-errors',
      `--host-resolver-rules=MAP ${SIGNAL_HOST} 127.0.0.1:${signalPort}`,
    ],
  });
}

// The shell's bridge as the page sees it: a frozen global with invoke(). Its
// answers are steered through window.__fakeHost.
function fakeBridgeScript(cfg) {
  const host = {
    calls: [],
    username: cfg.username,
    usernameError: cfg.usernameError,
    holdUsername: !!cfg.holdUsername,
    releaseUsername: null,
    ping: cfg.ping,
    pingError: cfg.pingError,
    holdPing: !!cfg.holdPing,
    releasePing: null,
  };
  window.__fakeHost = host;
  (window.__order = window.__order || []);
  const answer = (value, error) => (error != null ? Promise.reject(error) : Promise.resolve(value));
  const invoke = (command, args) => {
    host.calls.push({ command, args });
    window.__order.push(command);
    if (command === 'get_username') {
      if (!host.holdUsername) return answer(host.username, host.usernameError);
      return new Promise((resolve) => {
        host.releaseUsername = () => resolve(answer(host.username, host.usernameError));
      });
    }
    if (command === 'tcp_ping') {
      if (!host.holdPing) return answer(host.ping, host.pingError);
      return new Promise((resolve) => {
        host.releasePing = () => resolve(answer(host.ping, host.pingError));
      });
    }
    return Promise.reject('unknown command');
  };
  Object.defineProperty(window, '__TOVREL_BRIDGE__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
}

// Wraps the media device calls so a test can see and steer them: a fixed device
// list (window.__media.devices), getUserMedia refused or held back, setSinkId
// recorded, and the order of the first calls and the socket's creation.
function mediaScript(cfg) {
  const md = navigator.mediaDevices;
  const realGum = md.getUserMedia.bind(md);
  const realEnum = md.enumerateDevices.bind(md);
  const media = { devices: cfg.devices || null, gum: cfg.gum || 'real', gumCalls: [], held: [], sinkCalls: [] };
  window.__media = media;
  window.__order = window.__order || [];
  md.getUserMedia = (constraints) => {
    media.gumCalls.push(JSON.parse(JSON.stringify(constraints)));
    window.__order.push('getUserMedia');
    if (media.gum === 'refuse') return Promise.reject(new DOMException('refused', 'NotAllowedError'));
    // Custom device ids are not real: the capture itself always comes from the fake default device.
    const capture = () => realGum({ audio: true });
    if (media.gum === 'hold') return new Promise((resolve, reject) => media.held.push(() => capture().then(resolve, reject)));
    return capture();
  };
  md.enumerateDevices = () => {
    window.__order.push('enumerateDevices');
    return media.devices ? Promise.resolve(media.devices.map((d) => ({ ...d }))) : realEnum();
  };
  HTMLMediaElement.prototype.setSinkId = function (id) {
    media.sinkCalls.push(id);
    return Promise.resolve();
  };
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    constructor(...args) {
      window.__order.push('WebSocket');
      super(...args);
    }
  };
}

function storageScript(entries) {
  // Only before the page's first load: a reload keeps what the page stored.
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

const VIEWPORT = { width: 1180, height: 760 };

async function newContext(browser, javaScript = true) {
  const context = await browser.newContext({ viewport: VIEWPORT, javaScriptEnabled: javaScript });
  // A click or a fill waits for its element as long as the file may: how soon it
  // is there depends on the machine.
  context.setDefaultTimeout(untilDeadline());
  return context;
}

// A fresh context with its one page, still blank. Making the page starts the
// engine's renderer for it, the slowest part of opening a participant.
async function blankPage(browser) {
  const context = await newContext(browser);
  return { context, page: await context.newPage() };
}

/**
 * Opens one participant in a fresh context (or in `blank`, a fresh context from
 * blankPage that nothing has used yet; not with a clock, whose time would already
 * run in the blank page).
 *   bridge:  null (no bridge) or { username, usernameError, holdUsername, ping, pingError, holdPing }
 *   media:   undefined (real fake devices) or { devices, gum: 'real' | 'refuse' | 'hold' }
 *   storage: entries put into localStorage before the first load
 *   clock:   true to install a paused fake clock (advance it with page.clock.runFor)
 *   init:    further init scripts, each [function, argument], run after the ones above
 */
export async function openParticipant(browser, url, { bridge = null, media, storage, clock = false, javaScript = true, init = [] } = {}, blank = null) {
  const made = blank ? await blank : { context: await newContext(browser, javaScript) };
  const { context } = made;
  try {
    return await loadParticipant(made, url, { bridge, media, storage, clock, init });
  } catch (err) {
    await context.close().catch(() => {});
    throw err;
  }
}

async function loadParticipant({ context, page: blank }, url, { bridge, media, storage, clock, init }) {
  if (clock) {
    await context.clock.install({ time: 1_000_000 });
    await context.clock.pauseAt(1_001_000);
  }
  const scripts = [storage && [storageScript, storage], bridge && [fakeBridgeScript, bridge], media && [mediaScript, media], ...init];
  // One script in their order: each script added is a round trip to the browser.
  const source = scripts.filter(Boolean).map(([fn, arg]) => `(${fn})(${JSON.stringify(arg) ?? 'undefined'});`).join('\n');
  if (source) await context.addInitScript(source);
  const page = blank || await context.newPage();
  const pageErrors = [];
  const consoleErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  await page.goto(url, { timeout: untilDeadline() });
  return { context, page, pageErrors, consoleErrors, close: () => context.close() };
}

/**
 * Polls fn (sync or async) until it gives a truthy value (see waitUntil): a poll
 * that throws ends the wait with its error, one that hangs (a page that does not
 * answer) costs its bound and is counted. How soon a page loads, a socket joins
 * or a call connects depends on the machine, so the wait lasts until the test
 * file's deadline. A timeout (in ms) is for the short wait whose running out is
 * the point.
 */
export function waitFor(fn, { timeout, interval = 20, what = 'condition', deadline = timeout === undefined } = {}) {
  return waitUntil(what, fn, { timeout: deadline ? undefined : timeout, interval, retry: false });
}

/** Reads a top-level variable or expression of the page script. */
export function pageValue(page, expression) {
  return page.evaluate((expr) => (0, eval)(expr), expression);
}

/**
 * Runs work(keep), where keep(p) gives p back and notes it; if work fails, what it
 * noted is closed before the error goes on. For helpers that open participants and
 * then wait: the caller gets nothing back to close when they fail.
 */
export async function closingOnFailure(work) {
  const kept = [];
  try {
    return await work((p) => { kept.push(p); return p; });
  } catch (err) {
    await Promise.allSettled(kept.map((p) => p.close()));
    throw err;
  }
}

/**
 * One fixture, one relay, one page server and one browser for a test file. The
 * relay is where the fixture's "turn-creds" point, so the engines' gathering ends
 * as soon as it would on a working network, relay candidates included. The next
 * participant's blank page is made while the test goes on, so opening one costs
 * only the page's own load.
 */
export async function startRig() {
  const relay = await startTurnServer();
  const signal = await startSignalServer({ names: [SIGNAL_HOST], turn: relay.turn });
  const pages = await startPageServer();
  const browser = await launchBrowser(signal.port);
  let spare = null;
  const nextSpare = () => {
    spare = blankPage(browser);
    // A failure shows when the spare is taken; until then it is not unhandled.
    spare.catch(() => {});
  };
  nextSpare();
  // Participants opened or opening by the running test (between testStarts and
  // testEnds), as the promises of open(); those a suite's hook opens belong to
  // that hook.
  let opened = null;
  const idle = () => signal.waitFor(() => signal.openClients().length === 0, { what: 'all clients gone' });
  return {
    signal, relay, pages, browser,
    async open(opts = {}) {
      let made;
      if (opts.javaScript === false || opts.clock) {
        made = openParticipant(browser, pages.url, opts);
      } else {
        const blank = spare;
        nextSpare();
        made = openParticipant(browser, pages.url, opts, blank);
      }
      // Charged to the test that asked for it while it is still opening too: a
      // test that fails before it is open (a sibling rejected first) closes it.
      opened?.add(made);
      return made;
    },
    /** Waits until the fixture holds no open client (between tests sharing the room). */
    idle,
    testStarts() {
      opened = new Set();
    },
    /** Closes what the test left open, whatever happened in it, and waits until the room is empty. */
    async testEnds() {
      const left = [...(opened || [])];
      opened = null;
      await Promise.allSettled(left.map((made) => made.then((p) => p.close())));
      await idle();
    },
    async stop() {
      await spare.then(({ context }) => context.close(), () => {});
      await browser.close();
      await pages.close();
      await signal.close();
      await relay.stop();
    },
  };
}

/**
 * The rig of a test file: started before its first test, stopped after its last,
 * and between tests cleared of what each test opened (see testEnds). The object
 * is filled in once the rig has started.
 */
export function useRig() {
  const rig = {};
  before(async () => { Object.assign(rig, await startRig()); });
  beforeEach(() => rig.testStarts?.());
  afterEach(() => rig.testEnds?.());
  after(async () => { await rig.stop?.(); });
  return rig;
}
