// The embedded page in the real window: it is served from the compiled-in
// table, keeps its storage across restarts, and reaches the host only through
// the bridge, whose answers depend on who is asking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttp } from 'node:http';
import { createServer as createTcp } from 'node:net';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { connectPage, launch, startDisplay, waitFor, x, screenshot, tempDir } from './lib.mjs';

const TITLE = 'Tovrel Voice';
const OUT = join(process.cwd(), 'tests', 'e2e', 'out');
let screen;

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

// Script for a page that swaps JSON's functions and the transport's send for
// ones that keep a copy of everything they are handed. window.__keys() gives
// every non-empty "key" in what they saw, looking into JSON texts within texts.
const SPY = `(() => {
  const seen = [];
  const { stringify, parse } = JSON;
  JSON.stringify = function (...a) { const t = stringify.apply(JSON, a); seen.push(t); return t; };
  JSON.parse = function (t, ...a) { seen.push(String(t)); return parse.call(JSON, t, ...a); };
  const transport = window.qt && window.qt.webChannelTransport;
  if (transport) {
    const send = transport.send;
    transport.send = function (t) { seen.push(String(t)); return send.call(this, t); };
  }
  const keys = (v, out) => {
    if (typeof v === 'string') {
      try { keys(parse(v), out); } catch (_) {}
    } else if (v && typeof v === 'object') {
      for (const [k, w] of Object.entries(v)) {
        if (k === 'key' && typeof w === 'string' && w) out.push(w);
        keys(w, out);
      }
    }
    return out;
  };
  window.__keys = () => seen.flatMap((t) => keys(t, []));
})()`;

test('the page is shown from the table and its storage survives a restart', async () => {
  const home = tempDir('tovrel-home-');
  const first = await launch({ display: screen.display, home });
  try {
    const page = await connectPage(first.port);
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
    const page = await connectPage(second.port);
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
  const app = await launch({ display: screen.display, env: { USERNAME: 'Тестовый Пользователь' } });
  try {
    const page = await connectPage(app.port);
    await waitFor('the bridge', () => page.evaluate(`!!window.__TOVREL_BRIDGE__`), { deadline: true });

    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: 'Тестовый Пользователь' });
    const ping = await page.evaluate(invoke('tcp_ping', { host: '127.0.0.1', port: listener.address().port }));
    assert.equal(ping.ok, true);
    assert.equal(typeof ping.v, 'number');
    assert.ok(ping.v >= 0 && ping.v < 3000);
    assert.deepEqual(await page.evaluate(invoke('no_such_command')), { ok: false, e: 'Command no_such_command not found' });
    assert.deepEqual(await page.evaluate(invoke('plugin:window|set_title', { title: 'x' })), {
      ok: false,
      e: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await page.evaluate(invoke('plugin:app|version')), { ok: true, v: '0.1.0' });

    // Messages that did not come from the bridge script: no answer to give,
    // and nothing breaks.
    await page.evaluate(`(() => { for (const m of ['garbage', '{}', '{"id":1}', '[1,2]']) qt.webChannelTransport.send(m); })()`);
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: 'Тестовый Пользователь' });

    // What the page does to JSON and the transport once it runs neither sees
    // the key nor breaks a call.
    await page.evaluate(SPY);
    assert.deepEqual(await page.evaluate(invoke('get_username')), { ok: true, v: 'Тестовый Пользователь' });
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
    const page = await connectPage(app.port);
    await waitFor('the bridge', () => page.evaluate(`!!window.__TOVREL_BRIDGE__`), { deadline: true });
    const url = `http://127.0.0.1:${server.address().port}/`;
    await page.send('Page.navigate', { url });
    page.close();
    const remote = await connectPage(app.port, { urlPrefix: url });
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
