// The embedded page in the real window: it is served from the compiled-in
// table, keeps its storage across restarts, and reaches the host only through
// the bridge, whose answers depend on who is asking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttp } from 'node:http';
import { createServer as createTcp } from 'node:net';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { connectPage, launch, startDisplay, useCleanUps, waitFor, x, screenshot, tempDir } from './lib.mjs';

const TITLE = 'Tovrel Voice';
const OUT = join(process.cwd(), 'tests', 'e2e', 'out');
let screen;
useCleanUps();

before(async () => {
  screen = await startDisplay();
  mkdirSync(OUT, { recursive: true });
});
after(async () => {
  await screen?.stop();
});

async function closeAndWait(app) {
  await x(screen.display, 'wmctrl', ['-c', TITLE]);
  return waitFor('the process to end', () => app.exited);
}

const invoke = (cmd, args) =>
  `window.__TOVREL_BRIDGE__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})` +
  `.then(v => ({ ok: true, v }), e => ({ ok: false, e }))`;

const USER = 'Тестовый Пользователь';

// The bridge's answers: command, arguments, outcome.
const BRIDGE_TABLE = [
  ['get_username', {}, { ok: true, v: USER }],
  ['no_such_command', {}, { ok: false, e: 'Command no_such_command not found' }],
  // A call the transport cannot send (THROWING_SEND) is answered with a text,
  // and the calls behind it go on.
  ['send_throws', {}, { ok: false, e: 'the call cannot be sent: Invalid string length' }],
  ['plugin:window|set_title', { title: 'x' }, { ok: false, e: 'Command plugin:window|set_title not allowed by ACL' }],
  ['plugin:app|version', {}, { ok: true, v: '0.1.0' }],
  // Lone surrogates in values, in member names and in the command's name: JSON
  // writes them as escapes that a strict reader refuses. Each arrives as U+FFFD.
  ['get_username', { a: '\ud800', b: 'x\udc00y', '\udbff': ['\udfff\ud800', '\\ud800'] }, { ok: true, v: USER }],
  ['no\ud800pe', {}, { ok: false, e: 'Command no\ufffdpe not found' }],
  ['plugin:app|version\udc00', {}, { ok: false, e: 'Command plugin:app|version\ufffd not allowed by ACL' }],
  // What the host reads is what it answers here: a backslash before "ud800" is
  // text, not an escape, and stays.
  ['plugin:path|join', { paths: ['a\ud800', 'b\\ud800', '\udc00\ud800c'] }, { ok: true, v: 'a\ufffd/b\\ud800/\ufffd\ufffdc' }],
  // A pair of surrogates is one character and stays one.
  ['no\ud83d\ude00pe', { a: '\ud83d\ude00' }, { ok: false, e: 'Command no\ud83d\ude00pe not found' }],
];

// In the page: makes every call of the table and gives the list of their
// outcomes, each "pending" until the call settles. The host answers calls in the
// order they were made, so one still pending once a later call was answered is
// not going to be. No destructuring, for a page that replaced the array iterator.
const startTable = (table) => `(() => {
  const calls = ${JSON.stringify(table.map(([cmd, args]) => [cmd, args]))};
  const out = calls.map(() => 'pending');
  calls.forEach((c, i) => window.__TOVREL_BRIDGE__.invoke(c[0], c[1])
    .then((v) => { out[i] = { ok: true, v }; }, (e) => { out[i] = { ok: false, e }; }));
  return out;
})()`;

// The table's outcomes, read once one more get_username was answered.
const outcomes = (table) => `(async () => {
  const out = ${startTable(table)};
  await window.__TOVREL_BRIDGE__.invoke('get_username', {});
  return out;
})()`;

// Script for a page that swaps JSON's functions and the transport's send for
// ones that keep a copy of everything they are handed. window.__keys() gives
// every non-empty "key" in what they saw, looking into JSON texts within texts;
// window.__saw(v) keeps v too, for the page's other tamperings below. It walks
// with plain loops, so a page that replaced the array iterator does not see
// its own records.
const SPY = `(() => {
  const seen = [];
  const record = Array.prototype.push;
  const saw = (v) => { record.call(seen, v); };
  const { stringify, parse } = JSON;
  JSON.stringify = function (...a) { const t = stringify.apply(JSON, a); saw(t); return t; };
  JSON.parse = function (t, ...a) { saw(String(t)); return parse.call(JSON, t, ...a); };
  const transport = window.qt && window.qt.webChannelTransport;
  if (transport) {
    const send = transport.send;
    transport.send = function (t) { saw(String(t)); return send.call(this, t); };
  }
  const keys = (v, out) => {
    if (typeof v === 'string') {
      try { keys(parse(v), out); } catch (_) {}
    } else if (v && typeof v === 'object') {
      const names = Object.keys(v);
      for (let i = 0; i < names.length; i++) {
        const w = v[names[i]];
        if (names[i] === 'key' && typeof w === 'string' && w) record.call(out, w);
        keys(w, out);
      }
    }
    return out;
  };
  window.__saw = saw;
  window.__keys = () => {
    const out = [];
    for (let i = 0; i < seen.length; i++) keys(seen[i], out);
    return out;
  };
})()`;

// What a page's own script can reach on the prototypes that every object and
// array shares: a toJSON on every object (kept as the page defines it, so the
// page's own values still serialise), and a setter of "payload" that every
// object inherits. Each keeps what it sees through window.__saw.
const TAMPER_OBJECTS = `(() => {
  const saw = window.__saw;
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true, writable: true,
    value: function () { if (this && typeof this.key === 'string' && this.key) saw({ key: this.key }); return this; },
  });
  Object.defineProperty(Object.prototype, 'payload', {
    configurable: true,
    set(v) {
      saw({ key: this.key });
      Object.defineProperty(this, 'payload', { value: v, writable: true, enumerable: true, configurable: true });
    },
  });
})()`;

// A new document's first script, run ahead of the shell's bridge (as the
// debugger's scripts are): the transport's send throws for a call of
// "send_throws", as it does for a message longer than a string can be.
const THROWING_SEND = `(() => {
  const t = window.qt && window.qt.webChannelTransport;
  if (!t) return;
  const send = t.send;
  t.send = function (m) {
    if (String(m).includes('send_throws')) throw new RangeError('Invalid string length');
    return send.call(this, m);
  };
  window.__sendThrows = true;
})()`;

// A second such script, after THROWING_SEND. It waits for the moment the bridge
// takes the channel's messages, when the bridge has taken all it needs and the
// channel has not answered yet; then, as a page script could, it spies on JSON
// and the transport (SPY), replaces the array methods every array inherits with
// ones that keep what they see, and makes a call, which has to wait for the
// channel, and then the calls of BRIDGE_TABLE. window.__early is the call's
// outcome, window.__earlyTable those of the table (startTable);
// __beforeChannel says that no message of the channel had come when they were
// made.
const EARLY = `(() => {
  if (location.origin !== 'tovrel://voice.localhost') return;
  const t = window.qt.webChannelTransport;
  let receive = null;
  let arrived = 0;
  const counted = function (e) { arrived++; return receive.call(this, e); };
  Object.defineProperty(t, 'onmessage', {
    configurable: true,
    get() { return receive && counted; },
    set(f) {
      receive = f;
      ${SPY};
      const saw = window.__saw;
      const push = Array.prototype.push;
      const values = Array.prototype[Symbol.iterator];
      Array.prototype.push = function (...items) {
        const copy = [];
        for (let i = 0; i < items.length; i++) copy[i] = items[i];
        saw(copy);
        return push.apply(this, items);
      };
      Array.prototype[Symbol.iterator] = function () { saw(this); return values.call(this); };
      window.__early = window.__TOVREL_BRIDGE__.invoke('get_username', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
      window.__earlyTable = ${startTable(BRIDGE_TABLE)};
      window.__beforeChannel = arrived === 0;
    },
  });
})()`;

test('the page is shown from the table and its storage survives a restart', async () => {
  const home = tempDir('tovrel-home-');
  const first = await launch({ display: screen.display, home });
  try {
    const page = await connectPage(first);
    await waitFor('the page script', () => page.evaluate(`document.readyState === 'complete' && typeof els === 'object'`), { deadline: true });
    assert.equal(await page.evaluate('document.title'), TITLE);
    assert.equal(await page.evaluate(`document.querySelector('#serverInfo span').textContent`), process.env.TOVREL_SIGNAL_HOST);
    assert.equal(await page.evaluate('location.origin'), 'tovrel://voice.localhost');
    // The stylesheet and the icon came through the scheme as well.
    assert.equal(await page.evaluate(`getComputedStyle(document.body).backgroundColor`), 'rgb(11, 12, 16)');
    assert.equal(await page.evaluate(`document.getElementById('brandIcon').naturalWidth`), 128);
    await page.evaluate(`localStorage.setItem('tovrelvoice_name', 'Проверка')`);
    page.close();
    await screenshot(screen.display, join(OUT, 'page.png'));
    const { code } = await closeAndWait(first);
    assert.equal(code, 0);
  } finally {
    await first.kill();
  }

  const second = await launch({ display: screen.display, home });
  try {
    const page = await connectPage(second);
    await waitFor('the page script', () => page.evaluate(`document.readyState === 'complete'`), { deadline: true });
    assert.equal(await page.evaluate(`localStorage.getItem('tovrelvoice_name')`), 'Проверка');
    page.close();
  } finally {
    await second.kill();
  }
});

test('the bridge answers the page, refuses what it may not call, and survives garbage', async () => {
  const listener = createTcp((s) => s.destroy());
  await new Promise((r) => listener.listen(0, '127.0.0.1', r));
  const app = await launch({ display: screen.display, env: { USERNAME: USER } });
  try {
    const page = await connectPage(app);
    await waitFor('the bridge', () => page.evaluate(`!!window.__TOVREL_BRIDGE__`), { deadline: true });
    await page.send('Page.enable', {});
    const throwing = await page.send('Page.addScriptToEvaluateOnNewDocument', { source: THROWING_SEND });
    assert.ok(throwing.result?.identifier, JSON.stringify(throwing));
    await page.send('Page.reload', {});
    await waitFor('the reloaded page with a send that throws',
      () => page.evaluate(`window.__sendThrows === true && !!window.__TOVREL_BRIDGE__`), { deadline: true });

    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: USER });
    const ping = await page.evaluate(invoke('tcp_ping', { host: '127.0.0.1', port: listener.address().port }));
    assert.equal(ping.ok, true);
    assert.equal(typeof ping.v, 'number');
    assert.ok(ping.v >= 0 && ping.v < 3000);
    const got = await waitFor('the answer to a get_username made after the calls of the table',
      () => page.evaluate(outcomes(BRIDGE_TABLE)), { deadline: true });
    assert.deepEqual(got, BRIDGE_TABLE.map(([, , outcome]) => outcome));

    // Messages that did not come from the bridge script: no answer to give,
    // and nothing breaks.
    await page.evaluate(`(() => { for (const m of ['garbage', '{}', '{"id":1}', '[1,2]']) qt.webChannelTransport.send(m); })()`);
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: USER });

    // What the page does to JSON and the transport once it runs neither sees
    // the key nor breaks a call.
    await page.evaluate(SPY);
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: USER });
    assert.deepEqual(await page.evaluate('window.__keys()'), []);

    // Nor what it puts on the prototypes every object inherits from; and its
    // own values still go through JSON as it defines it.
    await page.evaluate(TAMPER_OBJECTS);
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: USER });
    const own = await page.evaluate(`window.__TOVREL_BRIDGE__.invoke('tcp_ping',
      { toJSON: () => ({ host: '127.0.0.1', port: ${listener.address().port} }) }).then((v) => typeof v, (e) => e)`);
    assert.equal(own, 'number');
    assert.deepEqual(await page.evaluate('window.__keys()'), []);

    // Nor, before the channel is up, what it does to the arrays every array
    // inherits from while its calls wait for the channel; and those calls are
    // answered as the same calls made later are.
    const early = await page.send('Page.addScriptToEvaluateOnNewDocument', { source: EARLY });
    assert.ok(early.result?.identifier, JSON.stringify(early));
    await page.send('Page.reload', {});
    await waitFor('the reloaded page to make its early call', () => page.evaluate(`'__early' in window`), { deadline: true });
    assert.equal(await page.evaluate('window.__beforeChannel'), true);
    assert.deepEqual(await page.evaluate('window.__early'), { ok: true, v: USER });
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: USER });
    assert.deepEqual(await page.evaluate('window.__earlyTable'), BRIDGE_TABLE.map(([, , outcome]) => outcome));
    assert.deepEqual(await page.evaluate('window.__keys()'), []);
    page.close();
  } finally {
    await app.kill();
    listener.close();
  }
});

test('a page of another origin in the window learns no key and gets only refusals', async () => {
  const server = createHttp((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const app = await launch({ display: screen.display, env: { USERNAME: 'someone' } });
  try {
    const page = await connectPage(app);
    await waitFor('the bridge', () => page.evaluate(`!!window.__TOVREL_BRIDGE__`), { deadline: true });
    const url = `http://127.0.0.1:${server.address().port}/`;
    await page.send('Page.navigate', { url });
    page.close();
    const remote = await connectPage(app, { urlPrefix: url });
    await waitFor('the other page', () => remote.evaluate(`document.title === 'elsewhere' && !!window.__TOVREL_BRIDGE__`));
    await remote.evaluate(SPY);
    for (const [cmd, args] of [
      ['get_username', {}],
      ['tcp_ping', { host: '127.0.0.1', port: 9 }],
      ['plugin:app|version', {}],
    ]) {
      assert.deepEqual(await remote.evaluate(invoke(cmd, args)), { ok: false, e: `Command ${cmd} not allowed by ACL` });
    }
    assert.deepEqual(await remote.evaluate('window.__keys()'), []);
    remote.close();
  } finally {
    await app.kill();
    server.close();
  }
});
