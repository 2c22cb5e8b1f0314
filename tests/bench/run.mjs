// The benchmark driver: takes every figure next to its baseline in the same
// run on this machine and prints one table. Figures are printed, never judged.
// scripts/bench builds what it needs and runs this inside a network namespace
// of its own (netns.cpp), so nothing it starts reaches beyond this machine.
//
//   node tests/bench/run.mjs [--only=1,2,...] [--runs=N] [--meetings=N] [--trace]
//                            [--kinds=program,floor,chromium]  (figure 5's callers)
//
// Environment: TOVREL_CALL (the program), TOVREL_BENCH_NATIVE and
// TOVREL_BENCH_FLOOR (the benchmark programs of this folder).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { availableParallelism, cpus, release, tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from '../e2e/lib.mjs';
import {
  cdp, findTarget, freePort, pollTrue, quantile, removeDir, sleep, startProgram, summary, table, threadCpu, treeMemory,
} from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const APP = process.env.TOVREL_CALL;
const NATIVE = process.env.TOVREL_BENCH_NATIVE;
const FLOOR = process.env.TOVREL_BENCH_FLOOR;
for (const [name, path] of [['TOVREL_CALL', APP], ['TOVREL_BENCH_NATIVE', NATIVE], ['TOVREL_BENCH_FLOOR', FLOOR]]) {
  if (!path || !existsSync(path)) throw new Error(`${name} must name a built program (is: ${path})`);
}

const argv = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, '').split('=')));
const only = argv.only ? new Set(argv.only.split(',').map(Number)) : null;
const wanted = (n) => !only || only.has(n);
const RUNS = Number(argv.runs || 12); // start-ups (and memory readings) per program
const BRIDGE_CALLS = 1000; // calls per round of the bridge figure
const BRIDGE_ROUNDS = 7;
const PING_CALLS = 2000;
const ASSET_SAMPLES = 31;
const CALL_RUNS = Number(argv.meetings || 5); // meetings per kind and variant of figure 5
const SETTLE_MS = 2000; // after the page has run, before memory is read

const log = (...a) => console.error('bench:', ...a);
const ms = 1;
const us = 1000;

// Both programs see the same engine switches: fake media devices, granted
// without asking, so neither depends on this machine's audio.
const MEDIA_FLAGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const CALL_FLAGS = ['--ignore-certificate-errors', ...MEDIA_FLAGS];

// ------------------------------------------------------------- the page's files

const pageDir = mkdtempSync(join(tmpdir(), 'tovrel-bench-page-'));
const dumped = JSON.parse(execFileSync(NATIVE, ['dump-page', pageDir], { encoding: 'utf8' }));
const mainJs = readFileSync(join(pageDir, 'main.js'), 'utf8');
// "The page script has run": the document is complete and the element map
// exists. Until the page builds one, the document alone has to do.
const PAGE_HAS_ELS = /\b(?:const|let|var)\s+els\b/.test(mainJs);
const READY = PAGE_HAS_ELS
  ? `document.readyState === 'complete' && typeof els === 'object' && els !== null`
  : `document.readyState === 'complete'`;

const rows = [];
const notes = [];

// ------------------------------------------------------------- native figures

function native(mode, count) {
  return JSON.parse(execFileSync(NATIVE, [mode, String(count)], { encoding: 'utf8', maxBuffer: 64 << 20 }));
}

function tcpPingFigures() {
  log('tcp_ping against a bare connect');
  const r = native('tcp-ping', PING_CALLS).tcp_ping;
  const target = '≤ 1.5 × bare';
  if (!r.available) {
    rows.push({ fig: '3', what: 'tcp_ping to a loopback listener', na: `n/a (${r.error})`, target });
    return;
  }
  const bare = summary(r.bare_ms);
  const base = { unit: 'µs', scale: us, base: bare, baseName: 'bare non-blocking connect (C++)' };
  rows.push({ fig: '3', what: 'tcp_ping reported, host 127.0.0.1', subject: summary(r.ping_literal_ms), ...base, target });
  rows.push({ fig: '3', what: 'tcp_ping reported, host localhost', subject: summary(r.ping_named_ms), ...base, target });
  rows.push({ fig: '3', what: 'tcp_ping whole call, host localhost', subject: summary(r.ping_named_wall_ms), ...base });
  rows.push({ fig: '3', what: 'name resolution of localhost alone', subject: summary(r.resolve_ms), ...base });
  const named = quantile(r.ping_named_ms, 0.5);
  const literal = quantile(r.ping_literal_ms, 0.5);
  const resolve = quantile(r.resolve_ms, 0.5);
  // Were the resolution inside the reported value, no report for localhost
  // could come in under the fastest bare connect plus the fastest resolution.
  const floorWithResolution = Math.min(...r.bare_ms) + Math.min(...r.resolve_ms);
  const under = r.ping_named_ms.filter((v) => v < floorWithResolution).length;
  notes.push(`3: reported value, host localhost minus host 127.0.0.1 (medians): ${((named - literal) * us).toFixed(1)} µs; ` +
    `the resolution it leaves out: ${(resolve * us).toFixed(1)} µs (median). ${under} of ${r.ping_named_ms.length} ` +
    `reports for localhost are below the fastest bare connect plus the fastest resolution ` +
    `(${(floorWithResolution * us).toFixed(1)} µs). ${r.failures} failed connects.`);
}

function assetFigures() {
  log('asset serving against a plain copy');
  for (const f of native('assets', ASSET_SAMPLES).assets) {
    rows.push({
      fig: '4', what: `serve ${f.key} (${f.plain} B from ${f.stored} B)`, unit: 'µs', scale: 1,
      subject: summary(f.serve_us), base: summary(f.copy_us), baseName: 'copy of the plain bytes',
      n: `${f.serve_us.length}×${f.batch.serve}`,
    });
  }
}

// ------------------------------------------------------------- windows

let screen = null;
const homes = [];
function home() {
  const dir = mkdtempSync(join(tmpdir(), 'tovrel-bench-home-'));
  homes.push(dir);
  return dir;
}

// Starts one of the two programs with its debugging port and a HOME of its own;
// `mode` is the floor's (floor.cpp): 'channel', 'call' or none.
async function launch(kind, homeDir, { flags = MEDIA_FLAGS, mode = null } = {}) {
  const port = await freePort();
  const exe = kind === 'program' ? APP : FLOOR;
  const args = kind === 'program' ? [] : [pageDir, ...(mode ? [`--${mode}`] : [])];
  const prog = startProgram(exe, args, {
    DISPLAY: screen.display,
    HOME: homeDir,
    XDG_DATA_HOME: undefined,
    XDG_CONFIG_HOME: undefined,
    XDG_CACHE_HOME: undefined,
    USERNAME: 'bench',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: flags.join(' '),
  });
  const prefix = kind === 'program' || mode === 'call' ? 'tovrel://voice.localhost/' : 'file://';
  try {
    const target = await findTarget(port, (url) => url.startsWith(prefix));
    const page = await cdp(target.webSocketDebuggerUrl);
    return { prog, page, port };
  } catch (e) {
    await prog.stop();
    throw new Error(`${kind} did not show its page: ${e.message}\n${prog.stderr.slice(-2000)}`);
  }
}

// Start-up and memory: each program started RUNS times, in turns, each with a
// HOME kept across its runs (after one unmeasured start that makes the profile
// and warms the file cache), so every measured start is an ordinary start.
async function startupAndMemory() {
  const homeOf = { program: home(), floor: home() };
  const startup = { program: [], floor: [] };
  const pss = { program: [], floor: [] };
  const rss = { program: [], floor: [] };
  const procs = { program: [], floor: [] };
  const once = async (kind, measure) => {
    const { prog, page } = await launch(kind, homeOf[kind]);
    try {
      await pollTrue(page, READY);
      const t = performance.now() - prog.t0;
      if (!measure) return;
      startup[kind].push(t);
      await sleep(SETTLE_MS);
      // Five readings 100 ms apart, their median kept: a process caught between
      // fork and exec shares its parent's pages for a moment and halves its
      // parent's proportional share.
      const readings = [];
      for (let k = 0; k < 5; k++) {
        if (k) await sleep(100);
        readings.push(treeMemory(prog.proc.pid));
      }
      pss[kind].push(quantile(readings.map((m) => m.pss), 0.5));
      rss[kind].push(quantile(readings.map((m) => m.rss), 0.5));
      procs[kind].push(Math.max(...readings.map((m) => m.processes)));
    } finally {
      page.close();
      await prog.stop();
    }
  };
  log('start-up and memory: warming up');
  await once('program', false);
  await once('floor', false);
  for (let i = 0; i < RUNS; i++) {
    log(`start-up and memory: run ${i + 1} of ${RUNS}`);
    for (const kind of i % 2 ? ['floor', 'program'] : ['program', 'floor']) await once(kind, true);
  }
  const ready = PAGE_HAS_ELS ? 'main.js run, els built' : 'document complete (page has no els yet)';
  return {
    startup: {
      fig: '1', what: `start-up: spawn → ${ready}`, unit: 'ms', scale: ms,
      subject: summary(startup.program), base: summary(startup.floor), baseName: 'floor program', target: '≤ 1.2 × floor',
    },
    memory: [
      {
        fig: '6', what: `memory after load, Pss sum of ${Math.max(...procs.program)} / ${Math.max(...procs.floor)} processes`,
        unit: 'MiB', scale: 1, subject: summary(pss.program), base: summary(pss.floor), baseName: 'floor program',
      },
      {
        fig: '6', what: 'memory after load, VmRSS sum (shared pages per process)', unit: 'MiB', scale: 1,
        subject: summary(rss.program), base: summary(rss.floor), baseName: 'floor program',
      },
    ],
  };
}

// The bridge: get_username through the program's bridge against the floor's
// bare web-channel slot, both loaded and idle, in alternating rounds.
async function bridge() {
  const program = await launch('program', home());
  const floor = await launch('floor', home(), { mode: 'channel' });
  try {
    await pollTrue(program.page, `${READY} && !!window.__TOVREL_BRIDGE__`);
    await pollTrue(floor.page, `${READY} && typeof QWebChannel === 'function' && !!window.qt`);
    const answer = await program.page.evaluate(`window.__TOVREL_BRIDGE__.invoke('get_username', {})
      .then((v) => ({ v }), (e) => ({ e: String(e) }))`);
    if (answer.v !== 'bench') {
      const why = answer.e ? `get_username: ${answer.e}` : `get_username answered ${JSON.stringify(answer.v)}`;
      return [{ fig: '2', what: 'bridge round trip get_username', na: `n/a (${why})`, target: 'median < 1 ms' }];
    }
    // Each call timed on its own, and the round as a whole: the page's clock
    // moves in coarse steps, the round's mean is exact.
    const loop = (call) => `window.__benchRoundTrips = async (n) => {
      const times = new Array(n);
      const start = performance.now();
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await ${call};
        times[i] = performance.now() - t0;
      }
      return { times, mean: (performance.now() - start) / n };
    }; true`;
    await program.page.evaluate(loop(`window.__TOVREL_BRIDGE__.invoke('get_username', {})`));
    await floor.page.evaluate(`new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (ch) => {
      window.__benchFloor = ch.objects.floor; resolve(true); }))`);
    await floor.page.evaluate(loop(`new Promise((r) => window.__benchFloor.username(r))`));
    if ((await floor.page.evaluate(`new Promise((r) => window.__benchFloor.username(r))`)) !== 'bench') {
      throw new Error('the floor channel does not answer');
    }
    await program.page.evaluate('__benchRoundTrips(200)');
    await floor.page.evaluate('__benchRoundTrips(200)');
    const med = { program: [], floor: [] };
    const p99 = { program: [], floor: [] };
    const mean = { program: [], floor: [] };
    let step = Infinity;
    for (let round = 0; round < BRIDGE_ROUNDS; round++) {
      log(`bridge: round ${round + 1} of ${BRIDGE_ROUNDS}`);
      for (const [kind, app] of round % 2 ? [['floor', floor], ['program', program]] : [['program', program], ['floor', floor]]) {
        const { times, mean: m } = await app.page.evaluate(`__benchRoundTrips(${BRIDGE_CALLS})`);
        med[kind].push(quantile(times, 0.5));
        p99[kind].push(quantile(times, 0.99));
        mean[kind].push(m);
        for (const t of times) if (t > 0 && t < step) step = t;
      }
    }
    notes.push(`2: ${BRIDGE_ROUNDS} rounds of ${BRIDGE_CALLS} calls each; the page's clock ticks in steps of about ` +
      `${(step * us).toFixed(0)} µs, so single calls (median, p99) are rounded to that; the mean is the round's ` +
      'whole time divided by its calls.');
    const base = { unit: 'ms', scale: ms, baseName: 'bare QWebChannel slot (floor)', n: `${BRIDGE_ROUNDS}×${BRIDGE_CALLS}` };
    return [
      { fig: '2', what: 'bridge round trip get_username, median of a round', subject: summary(med.program), base: summary(med.floor), ...base, target: 'median < 1 ms' },
      { fig: '2', what: 'bridge round trip get_username, p99 of a round', subject: summary(p99.program), base: summary(p99.floor), ...base },
      { fig: '2', what: 'bridge round trip get_username, mean of a round', subject: summary(mean.program), base: summary(mean.floor), ...base },
    ];
  } finally {
    program.page.close();
    floor.page.close();
    await program.prog.stop();
    await floor.prog.stop();
  }
}

// ------------------------------------------------------------- call set-up

// In a page: resolves with the wall clock (Date.now) of the moment the peer
// connection first reports "connected".
const INSTALL_WAITER = `void (window.__benchConnected = new Promise((resolve) => {
  let watched = null;
  let done = false;
  const finish = () => { if (!done) { done = true; clearInterval(timer); resolve(Date.now()); } };
  const timer = setInterval(() => {
    if (typeof pc === 'undefined' || !pc) return;
    if (pc.connectionState === 'connected') return finish();
    if (watched !== pc) {
      watched = pc;
      pc.addEventListener('connectionstatechange', (e) => { if (e.target.connectionState === 'connected') finish(); });
    }
  }, 1);
}))`;
const AWAIT_WAITER = 'window.__benchConnected';
const CALL_TIMEOUT_MS = 30000;

// With --trace, each page also notes when its steps of the set-up happen (the
// wall clock, in ms): the socket's open, the first message of each type in and
// out, the peer connection's making, its descriptions, its first candidate and
// its states, and the latency loop's passes. Only the first of each is kept.
const TRACE = 'trace' in argv;
const INSTALL_TRACE = `(() => {
  const t = {};
  window.__benchTrace = t;
  const now = () => performance.timeOrigin + performance.now();
  const mark = (k) => { if (!(k in t)) t[k] = now(); };
  const type = (d) => { try { return JSON.parse(d).type; } catch (_) { return '?'; } };
  const sock = ws;
  if (sock) {
    sock.addEventListener('open', () => mark('socket open'));
    sock.addEventListener('message', (e) => mark('in ' + type(e.data)));
    const send = sock.send.bind(sock);
    sock.send = (d) => { mark('out ' + type(d)); return send(d); };
  }
  const Real = RTCPeerConnection;
  window.RTCPeerConnection = function (...a) {
    mark('pc made');
    const c = new Real(...a);
    const sld = c.setLocalDescription.bind(c);
    c.setLocalDescription = (...x) => { mark('setLocal'); return sld(...x).then((v) => { mark('setLocal done'); return v; }); };
    const srd = c.setRemoteDescription.bind(c);
    c.setRemoteDescription = (d) => { mark('setRemote ' + d.type); return srd(d).then((v) => { mark('setRemote ' + d.type + ' done'); return v; }); };
    c.addEventListener('negotiationneeded', () => mark('negotiationneeded'));
    c.addEventListener('icecandidate', (e) => mark(e.candidate ? 'candidate ' + (e.candidate.type || '?') : 'gathered'));
    c.addEventListener('iceconnectionstatechange', () => mark('ice ' + c.iceConnectionState));
    c.addEventListener('connectionstatechange', () => mark('pc ' + c.connectionState));
    return c;
  };
  window.RTCPeerConnection.prototype = Real.prototype;
  // What the page changes on screen: the first change of each element, and
  // the first start and end of each of its transitions and animations (an end
  // without a start: one that was running at the join).
  const named = (n) => { const el = n && n.nodeType === 1 ? n : n && n.parentElement; return el ? el.id || String(el.className) || el.tagName : '?'; };
  for (const ev of ['transitionstart', 'transitionend', 'animationstart', 'animationend']) {
    document.addEventListener(ev, (e) => mark(ev + ' ' + named(e.target) + ' ' + (e.propertyName || e.animationName)), true);
  }
  new MutationObserver((list) => { for (const m of list) mark('dom ' + named(m.target)); })
    .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  if (typeof probeLatency === 'function') {
    const probe = probeLatency;
    window.probeLatency = async () => {
      const k = wsOpen && !(pc && pc.connectionState === 'connected') && typeof bridgeInvoke === 'function' ? 'tcp_ping' : 'probe';
      mark(k);
      try { return await probe(); } finally { mark(k + ' done'); }
    };
  }
  return true;
})()`;

const withTimeout = (promise, what) =>
  Promise.race([promise, sleep(CALL_TIMEOUT_MS).then(() => { throw new Error(`${what} within ${CALL_TIMEOUT_MS / 1000} s`); })]);

// One meeting: the first participant is in the room alone; the second one's
// socket is held at the server until its page has run, and its join (the held
// upgrade let through) starts the clock. `open(i)` gives participant i with an
// `evaluate` and a `close`. Gives the time and, with --trace, each side's steps
// in ms from the join.
async function meeting(server, open) {
  const a = await open(0);
  const opened = [a];
  try {
    await server.waitFor(() => server.openClients().filter((c) => c.member).length === 1, { timeout: 20000, what: 'the first participant' });
    server.holdUpgrades(true);
    const b = await open(1);
    opened.push(b);
    await server.waitFor(() => server.held.length === 1, { timeout: 20000, what: "the second participant's socket" });
    await a.evaluate(INSTALL_WAITER);
    await b.evaluate(INSTALL_WAITER);
    if (TRACE) for (const p of [a, b]) await p.evaluate(INSTALL_TRACE);
    const waits = [a.evaluate(AWAIT_WAITER), b.evaluate(AWAIT_WAITER)];
    const cpuAt = () => [a, b].map((p) => (TRACE && p.pid ? threadCpu(p.pid) : null));
    const cpu0 = cpuAt();
    const join = Date.now();
    server.holdUpgrades(false);
    try {
      const [ta, tb] = await withTimeout(Promise.all(waits), 'no peer connection reached "connected"');
      const cpu1 = cpuAt();
      const steps = [];
      if (TRACE) {
        for (const p of [a, b]) {
          const t = await p.evaluate('window.__benchTrace');
          steps.push(Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v - join])));
        }
      }
      // Each side's processor time by thread from the join to "connected".
      const cpu = cpu1.map((after, i) => after && Object.fromEntries(Object.entries(after).map(([k, v]) => [k, v - (cpu0[i][k] || 0)])));
      // The first page's start, in ms before the join (a negative step).
      if (TRACE) steps[0]['(page start)'] = (await a.evaluate('performance.timeOrigin')) - join;
      return { ms: Math.max(ta, tb) - join, steps, cpu };
    } catch (e) {
      const state = `JSON.stringify(typeof pc === 'undefined' || !pc ? 'no peer connection'
        : [pc.signalingState, pc.iceGatheringState, pc.iceConnectionState, pc.connectionState])`;
      for (const [who, p] of [['first', a], ['second', b]]) log(`call set-up: ${who} participant: ${await p.evaluate(state).catch((x) => x.message)}`);
      throw e;
    }
  } finally {
    server.holdUpgrades(false);
    for (const p of opened.reverse()) await p.close();
    await server.waitFor(() => server.openClients().length === 0, { timeout: 20000, what: 'the participants to leave' }).catch(() => {});
  }
}

// Each variant of the network the meetings run on: the relay that "turn-creds"
// names answers, as on a working network, or nothing answers there.
const CALL_VARIANTS = [
  ['call set-up: 2nd join → "connected" on both sides, relay answering', (relay) => relay.turn, 'relay answering'],
  ['call set-up, relay named but not answering', (relay, silent) => ({ ...relay.turn, urls: [...silent] }), 'relay silent'],
];
// What holds the call: the program, the floor of its engine (floor.cpp: the
// same page under the same origin, served through a scheme handler, with the
// same engine switches as the program's own and the bench's, and no bridge),
// and two contexts of Debian's Chromium.
const CALL_KINDS = argv.kinds ? argv.kinds.split(',') : ['program', 'floor', 'chromium'];
const CALL_BASES = {
  floor: 'same page, 2 floor programs (same engine)',
  chromium: 'same page, 2 Chromium contexts',
};
// The program passes this switch to its engine itself; the floor gets it here.
const PROGRAM_ENGINE_FLAGS = ['--autoplay-policy=no-user-gesture-required'];

async function callSetup() {
  const unavailable = (na) => CALL_VARIANTS.flatMap(([what]) => Object.values(CALL_BASES).map((baseName) => ({ fig: '5', what, na, baseName })));
  const fixture = join(here, '..', 'fixtures', 'signal-server.mjs');
  if (!existsSync(fixture)) return unavailable('n/a (call not available: no signalling fixture)');
  if (!/\bnew RTCPeerConnection\b/.test(mainJs)) {
    return unavailable('n/a (call not available: the page makes no peer connection yet)');
  }
  const { startSignalServer } = await import(fixture);
  const { SILENT_RELAY_URLS, startTurnServer } = await import(join(here, '..', 'fixtures', 'turn-server.mjs'));
  // The relay on loopback as the tests run it.
  const relay = await startTurnServer();
  const server = await startSignalServer({ port: 443, host: '127.0.0.1', turn: relay.turn });
  const { chromium } = await import('playwright-core');
  // A fresh browser for every meeting, as every meeting of the programs has two
  // fresh instances; it is started before the meeting's clock runs.
  let browser = null;
  const launchBrowser = () => chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    env: { ...process.env, DISPLAY: screen.display },
    args: [...CALL_FLAGS, '--autoplay-policy=no-user-gesture-required', '--host-resolver-rules=MAP localhost 127.0.0.1'],
  });
  const files = createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
    if (!/^[a-z]+\.[a-z]+$/.test(name) || !existsSync(join(pageDir, name))) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(name)] || 'application/octet-stream' });
    res.end(readFileSync(join(pageDir, name)));
  });
  await new Promise((r) => files.listen(0, '127.0.0.1', r));
  const pageUrl = `http://127.0.0.1:${files.address().port}/index.html`;

  const openEngine = (kind) => async () => {
    const options = kind === 'program' ? { flags: CALL_FLAGS } : { flags: [...CALL_FLAGS, ...PROGRAM_ENGINE_FLAGS], mode: 'call' };
    const { prog, page } = await launch(kind, home(), options);
    await pollTrue(page, READY);
    return { pid: prog.proc.pid, evaluate: (e) => page.evaluate(e), close: async () => { page.close(); await prog.stop(); } };
  };
  const openChromium = async () => {
    // Microphone allowed, as for a user who allowed it: the engine then offers
    // its host addresses as they are.
    const context = await browser.newContext({ permissions: ['microphone'] });
    const page = await context.newPage();
    await page.goto(pageUrl);
    await pollTrue({ evaluate: (e) => page.evaluate(e) }, READY);
    return { evaluate: (e) => page.evaluate(e), close: () => context.close() };
  };
  const opener = { program: openEngine('program'), floor: openEngine('floor'), chromium: openChromium };
  const traces = [];
  const variant = async (what, short) => {
    const times = Object.fromEntries(CALL_KINDS.map((k) => [k, []]));
    const steps = Object.fromEntries(CALL_KINDS.map((k) => [k, []]));
    const cpu = Object.fromEntries(CALL_KINDS.map((k) => [k, []]));
    const failed = Object.fromEntries(CALL_KINDS.map((k) => [k, []]));
    for (let i = 0; i < CALL_RUNS; i++) {
      log(`${what}: run ${i + 1} of ${CALL_RUNS}`);
      // Each kind in its turn, the order moved on by one every run.
      const order = CALL_KINDS.map((_, j) => CALL_KINDS[(i + j) % CALL_KINDS.length]);
      for (const kind of order) {
        if (kind === 'chromium') browser = await launchBrowser();
        try {
          const m = await meeting(server, opener[kind]);
          times[kind].push(m.ms);
          log(`${short} (${kind}): ${m.ms} ms${TRACE ? meetingNote(m) : ''}`);
          steps[kind].push(m.steps);
          cpu[kind].push(m.cpu);
        } catch (e) {
          // A meeting that does not connect is an outcome to report, not to retry.
          log(`${what} (${kind}): ${e.message}`);
          failed[kind].push(e.message.split('\n')[0]);
        } finally {
          await browser?.close();
          browser = null;
        }
      }
    }
    for (const kind of CALL_KINDS) {
      if (failed[kind].length) notes.push(`5 (${what}): ${failed[kind].length} of ${CALL_RUNS} meetings (${kind}) failed: ${failed[kind][0]}`);
    }
    if (TRACE) traces.push({ short, times, steps, cpu });
    return Object.entries(CALL_BASES).filter(([kind]) => CALL_KINDS.includes(kind)).map(([kind, baseName]) => {
      if (!times.program.length || !times[kind].length) {
        const why = failed.program[0] || failed[kind][0];
        return { fig: '5', what, na: `n/a (call not available: ${why})`, baseName };
      }
      return {
        fig: '5', what, unit: 'ms', scale: ms, subject: summary(times.program), base: summary(times[kind]), baseName,
        n: `${times.program.length} / ${times[kind].length}`,
      };
    });
  };
  const out = [];
  try {
    for (const [what, turn, short] of CALL_VARIANTS) {
      server.turn = turn(relay, SILENT_RELAY_URLS);
      out.push(...(await variant(what, short)));
    }
  } finally {
    files.close();
    await server.close();
    await relay.stop();
  }
  for (const t of traces) traceTable(t);
  return out;
}

// With --trace, what each meeting's line adds, first side / second side: the
// first page's start before the join, the first transition each page ran after
// it, and the browser processes' main (UI) and software-rasteriser threads' time.
function meetingNote(m) {
  const both = (f) => m.steps.map((t, i) => f(t, i)).join('/');
  const first = (t, what) => {
    const v = Object.entries(t).filter(([k]) => k.startsWith(what + ' ')).map(([, v]) => v);
    return v.length ? Math.min(...v).toFixed(0) : '-';
  };
  let note = ` (page start ${m.steps[0]['(page start)'].toFixed(0)}, first transition ${both((t) => first(t, 'transitionstart'))}`
    + ` ending ${both((t) => first(t, 'transitionend'))}`;
  if (m.cpu[0]) note += `; processor ms main ${both((_, i) => m.cpu[i].main.toFixed(0))}, llvmpipe ${both((_, i) => (m.cpu[i].llvmpipe || 0).toFixed(0))}`;
  return `${note})`;
}

// With --trace: the median time of each step from the join (ms), for each side
// of each kind, in the order of the program's steps; printed after the table.
const traceLines = [];
function traceTable({ short, times, steps, cpu }) {
  const cols = [];
  for (const kind of CALL_KINDS) for (const side of [0, 1]) cols.push({ kind, side });
  const keys = [];
  for (const kind of CALL_KINDS) {
    for (const side of [0, 1]) {
      for (const run of steps[kind]) for (const k of Object.keys(run[side] || {})) if (!keys.includes(k)) keys.push(k);
    }
  }
  const med = (kind, side, k) => {
    const v = steps[kind].map((run) => run[side]?.[k]).filter((x) => typeof x === 'number');
    return v.length ? `${quantile(v, 0.5).toFixed(0)}${v.length < steps[kind].length ? ` (${v.length})` : ''}` : '';
  };
  const byTime = (k) => Math.min(...cols.map(({ kind, side }) => {
    const v = steps[kind].map((run) => run[side]?.[k]).filter((x) => typeof x === 'number');
    return v.length ? quantile(v, 0.5) : Infinity;
  }));
  keys.sort((x, y) => byTime(x) - byTime(y));
  const head = ['step, ' + short, ...cols.map(({ kind, side }) => `${kind} ${side ? 'second' : 'first'}`)];
  traceLines.push(`| ${head.join(' | ')} |`, `| ${head.map(() => '---').join(' | ')} |`);
  for (const k of keys) traceLines.push(`| ${k} | ${cols.map(({ kind, side }) => med(kind, side, k)).join(' | ')} |`);
  traceLines.push(`| "connected" on both | ${cols.map(({ kind, side }) => (side ? '' : quantile(times[kind], 0.5).toFixed(0))).join(' | ')} |`, '');
  // Processor time by thread from the join to "connected" (the engine's
  // processes only: Chromium's threads live in processes of their own).
  const engines = cols.filter(({ kind }) => cpu[kind].some((run) => run[0]));
  if (!engines.length) return;
  const names = new Map();
  for (const { kind, side } of engines) {
    for (const run of cpu[kind]) for (const [k, v] of Object.entries(run[side] || {})) names.set(k, (names.get(k) || 0) + v);
  }
  const busy = [...names.entries()].sort((x, y) => y[1] - x[1]).slice(0, 12).map(([k]) => k);
  const cell = (kind, side, k) => {
    const v = cpu[kind].map((run) => run[side]?.[k] || 0);
    return `${quantile(v, 0.5).toFixed(0)} (${quantile(v, 0.75).toFixed(0)})`;
  };
  const chead = [`processor ms, median (upper quartile), ${short}`, ...engines.map(({ kind, side }) => `${kind} ${side ? 'second' : 'first'}`)];
  traceLines.push(`| ${chead.join(' | ')} |`, `| ${chead.map(() => '---').join(' | ')} |`);
  for (const k of busy) traceLines.push(`| thread ${k} | ${engines.map(({ kind, side }) => cell(kind, side, k)).join(' | ')} |`);
  traceLines.push('');
}

// ------------------------------------------------------------- the run

function version(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '?';
  }
}

async function main() {
  const date = version('date', ['+%Y-%m-%d']);
  if (wanted(3)) tcpPingFigures();
  if (wanted(4)) assetFigures();
  const windowed = [1, 2, 5, 6].some(wanted);
  if (windowed) screen = await startDisplay();
  try {
    let sm = null;
    if (wanted(1) || wanted(6)) sm = await startupAndMemory();
    if (sm && wanted(1)) rows.push(sm.startup);
    if (wanted(2)) rows.push(...(await bridge()));
    if (wanted(5)) rows.push(...(await callSetup()));
    if (sm && wanted(6)) rows.push(...sm.memory);
  } finally {
    await screen?.stop();
    for (const dir of homes) removeDir(dir);
    removeDir(pageDir);
  }
  rows.sort((x, y) => Number(x.fig) - Number(y.fig));

  const plain = dumped.files.reduce((n, f) => n + f.plain, 0);
  const stored = dumped.files.reduce((n, f) => n + f.stored, 0);
  const qt = version('dpkg-query', ['-W', '-f=${Version}', 'libqt6webenginecore6']);
  const chromiumVersion = version('/usr/bin/chromium', ['--version']).split('\n').pop();
  console.log(`Tovrel Voice benchmarks, ${date}`);
  console.log(`machine: ${availableParallelism()} cores (${cpus()[0]?.model.trim() || '?'}), Linux ${release()}; ` +
    `Qt WebEngine ${qt}; ${chromiumVersion}; node ${process.version}`);
  console.log(`page: ${dumped.files.length} files, ${plain} plain bytes in ${stored} stored bytes`);
  console.log('');
  console.log(table(rows));
  console.log('');
  for (const n of notes.sort()) console.log(`- ${n}`);
  if (traceLines.length) {
    console.log('');
    console.log('Call set-up step by step: medians in ms from the join (a count in brackets: not in every meeting)');
    console.log('');
    for (const line of traceLines) console.log(line);
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e.stack || e);
    process.exit(1);
  },
);
