// Shared set-up of the page tests: the page served from src/ on loopback with its
// build placeholders filled in, the signalling fixture, Debian's Chromium driven
// headless, and per-participant browser contexts with an optional fake host
// bridge and optional instrumented media devices. Every wait here on the
// machine's speed lasts until the test file's deadline, and each test's
// participants are closed when it ends (useRig), so a busy moment costs the one
// wait that met it, never the tests after it. Every question to a participant's
// page has a bound, and a page that stops answering while its browser answers
// fails the test at once, named (see watchPage); every close and stop has a
// bound too, and a clean-up never hides the failure of its test (cleanup.mjs).
// A browser or relay that ends ends the file's rig: everything under way fails
// at once, naming it, and so does every later test (see rigEnd). A failed test
// is told what its participants' pages threw, and where.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { startSignalServer } from '../fixtures/signal-server.mjs';
import { startTurnServer } from '../fixtures/turn-server.mjs';
import { CALL_BOUND_MS, bounded, hungError, untilDeadline, waitUntil } from '../support/deadline.mjs';
import { addToFailure, beginTest, cleanUp, endTest, howEnded, processRuns, stopInTurn } from '../support/cleanup.mjs';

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
    close: () => bounded(() => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }),
      CALL_BOUND_MS, `the page server on port ${port} did not close within ${CALL_BOUND_MS / 1000} s`),
  };
}


/**
 * The file's browser: Debian's Chromium, launched as a browser server of this
 * process and connected to, which (unlike a plain launch) tells its pid and how
 * it ended. failed rejects, marked fatal, as soon as it ends unless close() ended
 * it, naming its pid, its exit code or signal and the last lines of its error
 * output; close() then fails with the same words, after closing the rest.
 */
export async function launchBrowser(signalPort) {
  const server = await chromium.launchServer({
    executablePath: '/usr/bin/chromium',
    headless: true,
    host: '127.0.0.1',
    timeout: untilDeadline(),
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      '--ignore-certificate-errors',
      `--host-resolver-rules=MAP ${SIGNAL_HOST} 127.0.0.1:${signalPort}`,
    ],
  });
  const proc = server.process();
  const { pid } = proc;
  const name = `the browser (chromium, pid ${pid})`;
  let errors = '';
  proc.stderr?.on('data', (d) => { errors = (errors + d).slice(-8000); });
  let closing = false;
  let gone = null;
  let fail;
  const failed = new Promise((_, reject) => { fail = reject; });
  failed.catch(() => {});
  const ended = (words) => {
    if (closing) return;
    const tail = errors.trim().split('\n').slice(-5).map((line) => (line.length > 200 ? line.slice(0, 197) + '...' : line)).join('\n');
    fail(Object.assign(new Error(`${name} ${words}. The last lines of its error output:\n${tail || '(none)'}`), { fatal: true }));
  };
  proc.once('exit', (code, signal) => {
    gone = { code, signal };
    ended(howEnded(gone));
  });
  const close = () => bounded(() => server.close(), CALL_BOUND_MS, `${name} did not close within ${CALL_BOUND_MS / 1000} s`);
  let browser;
  try {
    browser = await chromium.connect(server.wsEndpoint(), { timeout: untilDeadline() });
  } catch (err) {
    closing = true;
    await close().catch((also) => { err.message += `; and closing it failed: ${also.message}`; });
    throw err;
  }
  // Its connection is the server's own, in this process: it closes only after the
  // process has ended, or while it still runs if something else broke.
  browser.on('disconnected', () => { if (!gone && processRuns(pid)) ended('lost its connection while it still runs'); });
  return {
    browser,
    pid,
    name,
    failed,
    /** Whether it still runs, as far as its process table entry shows. */
    alive: () => !gone && processRuns(pid),
    async close() {
      const endedBefore = gone !== null;
      closing = true;
      await close();
      if (endedBefore) await failed;
    },
  };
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

// How long a page may take to answer a probe, and its browser to say its
// version, once a question to the page has gone unanswered for its bound.
const PROBE_MS = 8000;

/**
 * The end of a rig: its browser or its relay ending before the rig's stop. No
 * later answer can change that, so it ends at once every wait (waitFor, the
 * fixture's waits), every page call and every open of the rig, and every later
 * test of the file fails with it. end(err) ends it (the first error stays);
 * failure() is a fresh error in its words; within(work) settles as the promise
 * work does, unless the rig ends first.
 * browserAlive tells a failure that came from the browser's end, a moment before
 * its process was seen to end, from any other.
 */
function rigEnd(browserAlive) {
  const abort = new AbortController();
  const { signal } = abort;
  const promise = new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason), { once: true }));
  promise.catch(() => {});
  // A fresh error with the end's words for each failure: one shared by them all
  // would gather what each test adds to its failure.
  const failure = () => Object.assign(new Error(signal.reason.message), { fatal: true });
  return {
    promise,
    get reason() { return signal.aborted ? signal.reason : null; },
    end(err) { if (!signal.aborted) abort.abort(err); },
    failure,
    within(work) {
      return new Promise((resolve, reject) => {
        const onEnd = () => reject(failure());
        if (signal.aborted) onEnd();
        else signal.addEventListener('abort', onEnd, { once: true });
        work.then(resolve, async (err) => {
          if (!signal.aborted && !browserAlive()) await bounded(() => promise, PROBE_MS, 'the end').catch(() => {});
          reject(signal.aborted ? failure() : err);
        }).finally(() => signal.removeEventListener('abort', onEnd));
      });
    },
  };
}

// The end of the running rig of this file, which its waits stop on.
let fileEnd = null;

// Page calls that ask the page something and answer at once: each has the bound
// of one question.
const QUESTIONS = ['evaluate', 'evaluateHandle'];
// Page calls that may first wait for their element, or for a load: they may take
// as long as they need, while the page itself answers.
const ACTIONS = ['goto', 'reload', 'click', 'dblclick', 'fill', 'press', 'type', 'check', 'uncheck', 'hover', 'focus',
  'selectOption', 'inputValue', 'textContent', 'innerText', 'getAttribute', 'isVisible', 'waitForFunction', 'waitForSelector'];
const CLOCK = ['runFor', 'fastForward', 'pauseAt', 'resume', 'setFixedTime', 'setSystemTime'];

// A call as a failure names it: the method and the start of what it was given
// (for an expression evaluated by a helper function, the expression).
function callText(method, args) {
  const shown = method === 'evaluate' && typeof args[0] === 'function' && typeof args[1] === 'string' ? args[1] : args[0];
  const text = (typeof shown === 'function' ? String(shown) : JSON.stringify(shown) ?? String(shown)).replace(/\s+/g, ' ');
  return `${method}(${text.length > 80 ? text.slice(0, 77) + '...' : text})`;
}

/**
 * Watches every call on a participant's page (label names it): one that gives no
 * answer within its bound (CALL_BOUND_MS) leads to a probe of the page. A page
 * that does not answer the probe either, while its browser answers
 * (browserAnswers), has stopped answering: the call fails at once, marked fatal
 * and naming the participant. Where the browser does not answer either, or the
 * page answers but a question still has not, the call fails marked hung, as one
 * hung poll of a wait; an action still waiting for its element on a page that
 * answers goes on waiting. Every call ends at once when the rig ends
 * (within: see rigEnd).
 */
function watchPage(page, label, browserAnswers, within) {
  const real = (target, name) => target[name].bind(target);
  const probe = real(page, 'evaluate');
  const pageAnswers = () => bounded(() => probe('1'), PROBE_MS, 'probe').then(() => true, () => false);
  const verdict = async (what, question) => {
    if (!(await pageAnswers())) {
      if (await browserAnswers()) {
        return Object.assign(new Error(`${label} stopped answering: ${what} gave no answer within ${CALL_BOUND_MS / 1000} s, `
          + `nor did its page to a probe within ${PROBE_MS / 1000} s, while its browser answers`), { fatal: true });
      }
      return hungError(`${what} on ${label} gave no answer within ${CALL_BOUND_MS / 1000} s, and neither its page nor its browser within ${PROBE_MS / 1000} s`);
    }
    return question ? hungError(`${what} on ${label} gave no answer within ${CALL_BOUND_MS / 1000} s, though its page answers`) : null;
  };
  const guard = (what, question, call) => new Promise((resolve, reject) => {
    let done = false;
    let timer;
    const finish = (settle) => (v) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      settle(v);
    };
    const watch = () => {
      timer = setTimeout(async () => {
        const err = await verdict(what, question);
        if (err) finish(reject)(err);
        else if (!done) watch();
      }, CALL_BOUND_MS);
    };
    watch();
    call.then(finish(resolve), finish(reject));
  });
  const wrap = (target, names, question, prefix) => {
    for (const name of names) {
      if (typeof target[name] !== 'function') continue;
      const call = real(target, name);
      target[name] = (...args) => guard(prefix + callText(name, args), question, within(Promise.resolve().then(() => call(...args))));
    }
  };
  wrap(page, QUESTIONS, true, 'page.');
  wrap(page, ACTIONS, false, 'page.');
  if (page.clock) wrap(page.clock, CLOCK, true, 'clock.');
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
 *   rewrite: { 'main.js': (text) => text, ... }: the page's files as this
 *            participant is served them (a fault put in the page for a test)
 * What the page throws and leaves uncaught is in pageErrors, as Playwright gives
 * it, and in thrown, in words with the place it came from.
 */
export async function openParticipant(browser, url, { bridge = null, media, storage, clock = false, javaScript = true, init = [], rewrite } = {}, blank = null,
  { label = 'a participant', browserAnswers = async () => true, within = (work) => work, browserAlive = () => true } = {}) {
  const made = blank ? await blank : { context: await newContext(browser, javaScript) };
  const { context } = made;
  try {
    return await loadParticipant(made, url, { bridge, media, storage, clock, init, rewrite }, { label, browserAnswers, within, browserAlive });
  } catch (err) {
    // Outside a test the clean-up's failure is added here; the open's own comes first.
    await cleanUp(`closing ${label}, which did not open`, () => context.close())
      .catch((also) => { err.message += `; and ${also.message}`; });
    throw err;
  }
}

// An exception the page left uncaught, as the engine reports it (its
// exceptionDetails), in words: what was thrown and where. Playwright's own page
// errors give no place for a script that does not compile.
function thrownText(details) {
  const thrown = details.exception?.description ?? (details.exception ? String(details.exception.value) : details.text);
  const what = (/in promise/.test(details.text) ? 'in a promise: ' : '') + thrown.split('\n')[0];
  if (!details.url) return what;
  let file = details.url;
  try {
    file = new URL(details.url).pathname.replace(/^\/+/, '') || 'index.html';
  } catch {
    // not a URL: named as it is
  }
  return `${what} (${file}:${details.lineNumber + 1}:${details.columnNumber + 1})`;
}

async function loadParticipant({ context, page: blank }, url, { bridge, media, storage, clock, init, rewrite }, { label, browserAnswers, within, browserAlive }) {
  if (clock) {
    await context.clock.install({ time: 1_000_000 });
    await context.clock.pauseAt(1_001_000);
  }
  const scripts = [storage && [storageScript, storage], bridge && [fakeBridgeScript, bridge], media && [mediaScript, media], ...init];
  // One script in their order: each script added is a round trip to the browser.
  const source = scripts.filter(Boolean).map(([fn, arg]) => `(${fn})(${JSON.stringify(arg) ?? 'undefined'});`).join('\n');
  if (source) await context.addInitScript(source);
  for (const [name, change] of Object.entries(rewrite || {})) {
    await context.route((u) => u.pathname === `/${name}`, (route) => route.fulfill({
      status: 200, contentType: TYPES[path.extname(name)], body: change(pageFile(name).toString('utf8')),
    }));
  }
  const page = blank || await context.newPage();
  watchPage(page, label, browserAnswers, within);
  const pageErrors = [];
  const thrown = [];
  const consoleErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  const engine = await context.newCDPSession(page);
  engine.on('Runtime.exceptionThrown', ({ exceptionDetails }) => thrown.push(thrownText(exceptionDetails)));
  await engine.send('Runtime.enable');
  await page.goto(url, { timeout: untilDeadline() });
  // In a test, a close that fails is that test's to report (cleanup.mjs). A
  // browser that has ended has closed it already.
  const close = () => cleanUp(`closing ${label}`, () => browserAlive() && context.close());
  return { context, page, label, pageErrors, thrown, consoleErrors, close };
}

/**
 * Polls fn (sync or async) until it gives a truthy value (see waitUntil): a poll
 * that throws ends the wait with its error, one that hangs (a page that does not
 * answer) costs its bound and is counted. How soon a page loads, a socket joins
 * or a call connects depends on the machine, so the wait lasts until the test
 * file's deadline. A timeout (in ms) is for the short wait whose running out is
 * the point. It ends at once when the file's rig ends (see rigEnd).
 */
export function waitFor(fn, { timeout, interval = 20, what = 'condition', deadline = timeout === undefined } = {}) {
  return waitUntil(what, fn, { timeout: deadline ? undefined : timeout, interval, retry: false, stop: fileEnd?.promise });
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
 * only the page's own load. The rig ends when its browser or its relay ends
 * before its stop (see rigEnd): what was under way fails at once, naming it, so
 * does the test it happened in (in its clean-up at the latest) and every test
 * after it.
 */
export async function startRig() {
  // What has started so far, stopped again (last first) if the rest does not
  // start: a relay or a browser left running would keep the file alive.
  const started = [];
  const starting = async (what, start, stop) => {
    const it = await start();
    started.unshift([what, () => stop(it)]);
    return it;
  };
  let relay, signal, pages, launched, session;
  const end = rigEnd(() => !launched || launched.alive());
  try {
    relay = await starting('stopping the relay', () => startTurnServer(), (r) => r.stop());
    relay.failed.catch((err) => end.end(err));
    signal = await starting('closing the signal server', () => startSignalServer({ names: [SIGNAL_HOST], turn: relay.turn }), (f) => f.close());
    pages = await starting('closing the page server', () => startPageServer(), (f) => f.close());
    launched = await starting('closing the browser', () => launchBrowser(signal.port), (b) => b.close());
    launched.failed.catch((err) => end.end(err));
    // Whether the browser itself answers, asked over a session of its own.
    session = await bounded(() => launched.browser.newBrowserCDPSession(), CALL_BOUND_MS,
      `the browser gave no debugging session within ${CALL_BOUND_MS / 1000} s`);
  } catch (err) {
    await stopInTurn(started).catch((also) => { err.message += `; and stopping what had started failed: ${also.message}`; });
    throw err;
  }
  fileEnd = end;
  const { browser } = launched;
  const browserAnswers = () => bounded(() => session.send('Browser.getVersion'), PROBE_MS, 'browser').then(() => true, () => false);
  // The fixture's waits end with the rig too, unless they already have what they wait for.
  const waitOnFixture = signal.waitFor.bind(signal);
  signal.waitFor = (fn, opts = {}) => waitOnFixture(fn, { ...opts, stop: [end.promise, opts.stop] });
  // Each participant is named by its place among the participants of its test.
  let testName = null;
  let count = 0;
  const nextLabel = () => {
    count++;
    const nth = count === 1 ? '1st' : count === 2 ? '2nd' : count === 3 ? '3rd' : `${count}th`;
    return testName === null ? `participant ${count} of the file's hooks` : `the ${nth} participant of the test "${testName}"`;
  };
  let spare = null;
  const nextSpare = () => {
    spare = blankPage(browser);
    // A failure shows when the spare is taken; until then it is not unhandled.
    spare.catch(() => {});
  };
  nextSpare();
  // Participants opened or opening by the running test (between testStarts and
  // testEnds), as the promises of open(); those a suite's hook opens belong to
  // that hook. Those that opened, of the test and of the hooks, for what their
  // pages threw.
  let opened = null;
  let ofTest = null;
  const ofHooks = new Set();
  const empty = () => signal.openClients().length === 0;
  const idle = () => signal.waitFor(empty, { what: 'all clients gone' });
  // After the closes: a closed page's socket is gone as soon as its browser has
  // closed it, a second or two on a busy machine. The room empties after the
  // rig's end too: a failure here would only repeat the test's.
  const idleAfterCloses = () => cleanUp('waiting for the room to empty',
    () => waitOnFixture(empty, { what: 'all clients gone', timeout: CALL_BOUND_MS }));
  return {
    signal, relay, pages, browser,
    /** The browser's process id. */
    browserPid: launched.pid,
    async open(opts = {}) {
      if (end.reason) throw end.failure();
      let made;
      const watch = { label: nextLabel(), browserAnswers, within: (work) => end.within(work), browserAlive: () => launched.alive() };
      if (opts.javaScript === false || opts.clock) {
        made = openParticipant(browser, pages.url, opts, null, watch);
      } else {
        const blank = spare;
        nextSpare();
        made = openParticipant(browser, pages.url, opts, blank, watch);
      }
      made = end.within(made);
      // Charged to the test that asked for it while it is still opening too: a
      // test that fails before it is open (a sibling rejected first) closes it.
      opened?.add(made);
      const mine = ofTest ?? ofHooks;
      made.then((p) => mine.add(p), () => {});
      return made;
    },
    /** Waits until the fixture holds no open client (between tests sharing the room). */
    idle,
    /** idle, bounded as a clean-up after closes. */
    idleAfterCloses,
    /** Marks the start of a test; one after the rig's end fails at once, naming it. */
    testStarts(name = null) {
      opened = new Set();
      ofTest = new Set();
      testName = name;
      count = 0;
      if (end.reason) throw end.failure();
    },
    /**
     * Closes what the test left open, whatever happened in it, and waits until the
     * room is empty; each step bounded, its failure the test's (cleanup.mjs). A
     * failed test (t, its context) is told what its participants' pages threw; one
     * during which the rig ended fails, naming it, unless it already did.
     */
    async testEnds(t) {
      const left = [...(opened || [])];
      const pages = [...(ofTest || []), ...[...ofHooks].filter((p) => !p.page.isClosed())];
      opened = null;
      ofTest = null;
      testName = null;
      count = 0;
      const failure = t?.error && (t.error.cause ?? t.error);
      if (failure instanceof Error) addToFailure(failure, thrownWords(pages));
      if (launched.alive()) await Promise.allSettled(left.map((made) => made.then((p) => p.close())));
      if (!end.reason) {
        await idleAfterCloses();
        return;
      }
      const named = failure instanceof Error && failure.message.includes(end.reason.message.split('\n')[0]);
      if (!named) await cleanUp('checking that the relay and the browser still run', () => { throw end.failure(); });
    },
    /** Stops all of it; each step bounded, and every step is taken whatever the one before did. */
    async stop() {
      // A browser that has ended has nothing left to close but itself.
      const closeSpare = () => launched.alive() && spare.then(({ context }) => context.close(), () => {});
      await stopInTurn([['closing the spare page', closeSpare], ...started]);
    },
  };
}

// What the participants' pages threw, a line for each (the first few of each page).
function thrownWords(participants) {
  return participants.flatMap(({ label, thrown }) => {
    const shown = thrown.slice(0, 3).map((what) => `\n  ${label} had thrown: ${what}`);
    return thrown.length > 3 ? [...shown, ` (and ${thrown.length - 3} more)`] : shown;
  }).join('');
}

// Adds words to a failure's message, and to its stack, where the message was
// copied when the stack was first read (as endTest does for clean-ups).

/**
 * The rig of a test file: started before its first test, stopped after its last,
 * and between tests cleared of what each test opened (see testEnds). The object
 * is filled in once the rig has started.
 */
export function useRig() {
  const rig = {};
  before(async () => { Object.assign(rig, await startRig()); });
  beforeEach((t) => {
    beginTest();
    rig.testStarts?.(t.name);
  });
  afterEach(async (t) => {
    await rig.testEnds?.(t);
    endTest(t);
  });
  after(async () => { await rig.stop?.(); });
  return rig;
}
