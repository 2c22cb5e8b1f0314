// The signalling client against the fixture: the join URL, the messages of the
// room, reconnects with their delays (on the page's fake clock), the full room and
// the rules of the leave/join button.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { ROOM, SIGNAL_HOST, pageValue, useRig, waitFor } from './harness.mjs';
import { TEST_TURN } from '../fixtures/signal-server.mjs';

const rig = useRig();

const ANON = '%D0%B0%D0%BD%D0%BE%D0%BD%D0%B8%D0%BC';
const TEST_ICE = [
  { urls: [TEST_TURN.urls[0]] },
  { urls: TEST_TURN.urls.slice(1), username: TEST_TURN.username, credential: TEST_TURN.credential },
];

// Wraps the peer-connection and share entry points once the page script has run
// (the script's load event comes before any socket message), recording each call.
// The peer connection's own entry points only record: no connection is made here,
// so the messages that pass are the ones the tests send (the call itself is
// tested in call.test.mjs). Also counts the socket messages the page has handled
// and the close events.
function spyScript() {
  window.__calls = [];
  window.__handled = 0;
  window.__closed = 0;
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler, so it runs first for each message.
      this.addEventListener('message', () => { window.__handled += 1; });
      this.addEventListener('close', () => { window.__closed += 1; });
    }
  };
  document.addEventListener('load', (event) => {
    const el = event.target;
    if (!(el instanceof HTMLScriptElement) || !/\/main\.js$/.test(el.src)) return;
    for (const name of ['ensurePeerConnection', 'teardownPeerConnection', 'handleDescription', 'handleCandidate', 'stopShare']) {
      const real = window[name];
      const recordOnly = ['ensurePeerConnection', 'handleDescription', 'handleCandidate'].includes(name);
      window[name] = function (...args) {
        window.__calls.push([name, ...args.map((a) => JSON.parse(JSON.stringify(a === undefined ? null : a)))]);
        return recordOnly ? undefined : real.apply(this, args);
      };
    }
  }, true);
}

async function participant(opts = {}) {
  // The spies must be in place before the page loads: an init script.
  return rig.open({
    clock: opts.clock,
    storage: opts.name === undefined ? undefined : { tovrelvoice_name: opts.name },
    init: [[spyScript, null]],
  });
}

const calls = (page) => page.evaluate(() => window.__calls.splice(0));
const snapshot = (page) => pageValue(page, `({ wsOpen, peerPresent, polite, iceServers, userLeft,
  pending: reconnectTimer !== null, off: els.connectBtn.classList.contains('off'), ws: ws ? ws.readyState : null })`);
const timerId = (page) => pageValue(page, 'reconnectTimer');
const clientsOpen = () => rig.signal.openClients().length;

async function nextClient(count) {
  return rig.signal.waitFor(() => rig.signal.clients.length >= count && rig.signal.clients[count - 1], { what: `client #${count}` });
}

async function joined(page) {
  await waitFor(() => pageValue(page, 'wsOpen'), { what: 'socket open' });
}

// A raw participant, to fill the room without a browser.
function rawClient(name) {
  const url = `wss://127.0.0.1:${rig.signal.port}/ws?room=${ROOM}&name=${encodeURIComponent(name)}`;
  const ws = new WebSocket(url, { rejectUnauthorized: false });
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

describe('joining', () => {
  // [title, participant, the name field as it reaches the server, the name the server reads]
  const CASES = [
    ['a blank name from the host joins as "аноним"', { bridge: { username: '   ' } }, ANON, 'аноним'],
    ['no bridge joins as "аноним"', {}, ANON, 'аноним'],
    ['blanks and Cyrillic letters', { bridge: { username: 'Иван Петров' } },
      '%D0%98%D0%B2%D0%B0%D0%BD%20%D0%9F%D0%B5%D1%82%D1%80%D0%BE%D0%B2', 'Иван Петров'],
    ['surrounding blanks trimmed', { storage: { tovrelvoice_name: '  Lena  ' } }, 'Lena', 'Lena'],
    // The page leaves the apostrophe as it is; the browser's URL parser escapes it in
    // the query of a wss URL on the way out.
    ['the kept punctuation', { bridge: { username: "A-z_0.9!~*'()" } }, 'A-z_0.9!~*%27()', "A-z_0.9!~*'()"],
    ['query syntax encoded', { bridge: { username: 'a+b&c=d/e?f#g%h' } }, 'a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h', 'a+b&c=d/e?f#g%h'],
    ['four-byte characters', { bridge: { username: 'ü😀' } }, '%C3%BC%F0%9F%98%80', 'ü😀'],
    ['a lone surrogate becomes U+FFFD', { bridge: { username: '\uD800x' } }, '%EF%BF%BDx', '\uFFFDx'],
  ];
  for (const [title, opts, encoded, decoded] of CASES) {
    test(`the join URL: ${title}`, async () => {
      const before = rig.signal.clients.length;
      const p = await rig.open(opts);
      try {
        const client = await nextClient(before + 1);
        assert.equal(client.url, `/ws?room=${ROOM}&name=${encoded}`);
        assert.equal(client.name, decoded);
        assert.equal(client.room, ROOM);
        assert.equal(client.host, SIGNAL_HOST);
        await rig.signal.waitFor(() => client.received.length > 0, { what: 'first message' });
        assert.deepEqual(client.received, ['{"type":"get-turn"}'], 'get-turn right after the open');
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }

  test('two participants meet, relay descriptions and candidates, and part', async () => {
    const a = await participant({ name: 'Аня' });
    let b;
    try {
      await joined(a.page);
      await waitFor(async () => (await pageValue(a.page, 'iceServers')) !== null, { what: 'relay servers' });
      assert.deepEqual(await snapshot(a.page), {
        wsOpen: true, peerPresent: false, polite: false, iceServers: TEST_ICE, userLeft: false, pending: false, off: false, ws: 1,
      });
      assert.deepEqual(await calls(a.page), [], 'alone in the room: no peer connection');
      // As if the first had joined second in an earlier meeting and stayed when the other left.
      await pageValue(a.page, 'polite = true');

      b = await participant({ name: 'Боря' });
      await joined(b.page);
      const bClient = rig.signal.clients.at(-1);
      assert.equal(bClient.name, 'Боря');
      await waitFor(async () => (await pageValue(b.page, 'iceServers')) !== null, { what: 'relay servers of the second' });
      const bState = await snapshot(b.page);
      assert.deepEqual([bState.polite, bState.peerPresent], [true, true], 'the second finds the first: polite');
      // Once for "welcome" with a name in it, once for "turn-creds" while the other is present.
      assert.deepEqual(await calls(b.page), [['ensurePeerConnection'], ['ensurePeerConnection']]);
      await waitFor(() => pageValue(a.page, 'peerPresent'), { what: 'peer-joined' });
      assert.deepEqual(await calls(a.page), [['ensurePeerConnection']]);
      assert.equal(await pageValue(a.page, 'polite'), false, '"peer-joined" makes the one already there impolite');

      const offer = { type: 'offer', sdp: { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' } };
      const answer = { type: 'answer', sdp: { type: 'answer', sdp: 'v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\n' } };
      const candidate = { type: 'candidate', candidate: { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'abcd' } };
      await a.page.evaluate((m) => send(m), offer);
      await b.page.evaluate((m) => send(m), answer);
      await a.page.evaluate((m) => send(m), candidate);
      await waitFor(async () => (await b.page.evaluate(() => window.__calls.length)) >= 2, { what: 'relayed to the second' });
      await waitFor(async () => (await a.page.evaluate(() => window.__calls.length)) >= 1, { what: 'relayed to the first' });
      assert.deepEqual(await calls(b.page), [['handleDescription', offer], ['handleCandidate', candidate]]);
      assert.deepEqual(await calls(a.page), [['handleDescription', answer]]);

      await b.close();
      b = null;
      await waitFor(async () => !(await pageValue(a.page, 'peerPresent')), { what: 'peer-left' });
      assert.deepEqual(await calls(a.page), [['teardownPeerConnection']]);
      assert.equal(await pageValue(a.page, 'wsOpen'), true);
    } finally {
      await b?.close();
      await a.close();
      await rig.idleAfterCloses();
    }
  });

  test('unexpected and malformed messages', async () => {
    const p = await participant({ name: 'Оля' });
    try {
      await joined(p.page);
      const client = rig.signal.clients.at(-1);
      await waitFor(async () => (await pageValue(p.page, 'iceServers')) !== null, { what: 'relay servers' });
      await calls(p.page);
      const push = async (msg) => {
        const n = await p.page.evaluate(() => window.__handled);
        rig.signal.sendTo(client, msg);
        await waitFor(() => p.page.evaluate((k) => window.__handled > k, n), { what: 'message handled' });
      };

      // A peer in "welcome" makes this side polite; an empty or missing list makes it
      // impolite again and touches nothing else.
      await push({ type: 'welcome', peers: ['Петя'] });
      assert.deepEqual(await calls(p.page), [['ensurePeerConnection']]);
      for (const welcome of [{ type: 'welcome', peers: [] }, { type: 'welcome' }]) {
        await pageValue(p.page, 'polite = true');
        await push(welcome);
        const s = await snapshot(p.page);
        assert.deepEqual([s.polite, s.peerPresent], [false, true], JSON.stringify(welcome));
        assert.deepEqual(await calls(p.page), [], 'no peer connection for ' + JSON.stringify(welcome));
      }

      const settled = await snapshot(p.page);
      for (const msg of [{ type: 'bogus' }, {}, { type: 42 }, [], '42', '"welcome"', { type: 'get-turn' }, { type: 'peer-joined ' }]) {
        await push(msg);
        assert.deepEqual(await snapshot(p.page), settled, 'unchanged by ' + JSON.stringify(msg));
        assert.deepEqual(await calls(p.page), [], 'no call for ' + JSON.stringify(msg));
      }
      assert.deepEqual(p.pageErrors, []);

      // Not JSON: dropped with an error, the socket stays and keeps working.
      await push('not json {');
      await waitFor(() => p.pageErrors.length === 1, { what: 'the parse error' });
      assert.equal(p.pageErrors[0].name, 'SyntaxError');
      assert.equal(client.open, true);
      assert.deepEqual(await snapshot(p.page), settled);

      // A failure inside the handling goes to the console; what came before it stays.
      const errorsBefore = p.consoleErrors.length;
      await push({ type: 'turn-creds', username: 'u', credential: 'c' });
      await push('null');
      await waitFor(() => p.consoleErrors.length >= errorsBefore + 2, { what: 'console errors' });
      assert.deepEqual(await pageValue(p.page, 'iceServers'), TEST_ICE, 'a broken turn-creds keeps the old list');

      // A later "turn-creds" replaces the list; with the other present it makes the peer connection.
      await push({ type: 'turn-creds', urls: ['stun:127.0.0.1:1', 'turn:127.0.0.1:2', 'turns:127.0.0.1:3'], username: 'u2', credential: 'c2' });
      assert.deepEqual(await pageValue(p.page, 'iceServers'), [
        { urls: ['stun:127.0.0.1:1'] },
        { urls: ['turn:127.0.0.1:2', 'turns:127.0.0.1:3'], username: 'u2', credential: 'c2' },
      ]);
      assert.deepEqual(await calls(p.page), [['ensurePeerConnection']]);
      await push({ type: 'peer-left' });
      await calls(p.page);
      await push({ type: 'turn-creds', urls: ['stun:127.0.0.1:9'], username: 'u3', credential: 'c3' });
      assert.deepEqual(await pageValue(p.page, 'iceServers'), [
        { urls: ['stun:127.0.0.1:9'] }, { urls: [], username: 'u3', credential: 'c3' },
      ]);
      assert.deepEqual(await calls(p.page), [], 'nobody present: no peer connection');
      assert.equal(client.open, true);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});

describe('reconnecting', () => {
  // Runs the fake clock to one millisecond short of the delay (the timer is still the
  // same one) and then onto it (the next attempt reaches the fixture).
  async function expectDelay(page, delay) {
    const id = await waitFor(() => timerId(page), { what: 'a pending reconnect' });
    const attempts = rig.signal.attempts.length;
    await page.clock.runFor(delay - 1);
    assert.equal(await timerId(page), id, `still waiting at ${delay - 1} ms`);
    await page.clock.runFor(1);
    await rig.signal.waitFor(() => rig.signal.attempts.length === attempts + 1, { what: `the attempt after ${delay} ms` });
  }

  test('back-off while the server is down, reset by an open', async () => {
    rig.signal.refuse(true);
    const p = await participant({ clock: true });
    try {
      await rig.signal.waitFor(() => rig.signal.attempts.length >= 1, { what: 'the first attempt' });
      for (const delay of [1000, 2000, 4000, 8000, 15000, 15000, 15000]) await expectDelay(p.page, delay);
      assert.equal((await snapshot(p.page)).off, false, 'automatic reconnects leave the button alone');

      rig.signal.refuse(false);
      const before = rig.signal.clients.length;
      await expectDelay(p.page, 15000);
      await joined(p.page);
      const client = await nextClient(before + 1);
      await rig.signal.waitFor(() => client.received.length > 0, { what: 'the first message' });
      assert.equal(client.received[0], '{"type":"get-turn"}');

      // The open set the counter back: a drop is retried after 1000 ms.
      rig.signal.dropAll();
      await expectDelay(p.page, 1000);
      await joined(p.page);

      // The server goes away and comes back on the same port. While it is down the
      // fixture sees no attempt; the page's fresh timer shows that one was made.
      await rig.signal.stop();
      const down = await waitFor(() => timerId(p.page), { what: 'reconnect after the stop' });
      await p.page.clock.runFor(999);
      assert.equal(await timerId(p.page), down);
      await p.page.clock.runFor(1);
      const next = await waitFor(async () => {
        const id = await timerId(p.page);
        return id !== null && id !== down && id;
      }, { what: 'the failed attempt and the next timer' });
      await rig.signal.start();
      const count = rig.signal.clients.length;
      await p.page.clock.runFor(1999);
      assert.equal(await timerId(p.page), next, 'the counter went on: 2000 ms');
      await p.page.clock.runFor(1);
      await nextClient(count + 1);
      await joined(p.page);
    } finally {
      rig.signal.refuse(false);
      await rig.signal.start();
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('a full room is retried every 1000 ms; a click in the wait joins at once', async () => {
    const fillers = [await rawClient('один'), await rawClient('два')];
    const p = await participant({ clock: true });
    try {
      for (let i = 0; i < 4; i++) await expectDelay(p.page, 1000);
      const third = rig.signal.clients.filter((c) => !c.member);
      assert.ok(third.length >= 5, 'every attempt was refused as full');
      await rig.signal.waitFor(() => third.every((c) => !c.open), { what: 'the page closed each refused socket' });
      for (const c of third) assert.deepEqual(c.messages.slice(0, 1), [{ type: 'get-turn' }]);

      // A click while the next attempt is pending joins at once.
      await waitFor(() => timerId(p.page), { what: 'a pending reconnect' });
      const attempts = rig.signal.attempts.length;
      await p.page.click('#connectBtn');
      await rig.signal.waitFor(() => rig.signal.attempts.length === attempts + 1, { what: 'an attempt without waiting' });
      assert.equal((await snapshot(p.page)).off, false);
      // That attempt finds the room full as well; only once its socket has closed
      // does the timer still pending from before the click open the next one.
      await waitFor(async () => {
        const s = await snapshot(p.page);
        return s.ws === 3 && !s.wsOpen && s.pending;
      }, { what: 'the clicked attempt refused' });

      // A click while a socket is connecting leaves and ends the retries.
      rig.signal.holdUpgrades(true);
      await p.page.clock.runFor(1000);
      await rig.signal.waitFor(() => rig.signal.held.length === 1, { what: 'a held attempt' });
      await waitFor(async () => (await snapshot(p.page)).ws === 0, { what: 'socket connecting' });
      await p.page.click('#connectBtn');
      const s = await snapshot(p.page);
      assert.deepEqual([s.wsOpen, s.userLeft, s.pending, s.off, s.ws], [false, true, false, true, null]);
      rig.signal.holdUpgrades(false);
      const left = rig.signal.attempts.length;
      await p.page.clock.runFor(60000);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(rig.signal.attempts.length, left, 'no attempt after leaving');

      // Once the room frees, a click joins, polite, as the other is present.
      fillers.pop().close();
      await rig.signal.waitFor(() => clientsOpen() === 1, { what: 'a free place' });
      await p.page.click('#connectBtn');
      await joined(p.page);
      await waitFor(() => pageValue(p.page, 'polite'), { what: 'welcome with a peer' });
      assert.equal((await snapshot(p.page)).off, false);
    } finally {
      rig.signal.holdUpgrades(false);
      for (const f of fillers) f.close();
      await p.close();
      await rig.idleAfterCloses();
    }
  });
  test('a socket that carried the call closes after a newer one replaced it: the call ends with it', async () => {
    rig.signal.refuse(true);
    const peer = { ws: null };
    const p = await participant({ clock: true });
    try {
      await waitFor(() => timerId(p.page), { what: 'a pending reconnect' });
      rig.signal.refuse(false);
      peer.ws = await rawClient('собеседник');
      await p.page.click('#connectBtn');
      await waitFor(() => pageValue(p.page, 'wsOpen && peerPresent'), { what: 'joined with the other present' });
      const carrier = rig.signal.clients.at(-1);
      // The spies make no connection: one stands in for the call this socket carries.
      await pageValue(p.page, "pc = new RTCPeerConnection(); window.__call = pc; setPingUi(33); setConnDot('good'); 1");

      // The server closes the socket, but its TCP close lingers: the page's socket
      // stays "closing" while the timer armed before the click makes the next one.
      const closes = await p.page.evaluate(() => window.__closed);
      rig.signal.closeLingering(carrier);
      await waitFor(() => pageValue(p.page, 'ws.readyState === WebSocket.CLOSING'), { what: 'the socket closing' });
      rig.signal.holdUpgrades(true);
      await p.page.clock.runFor(1000);
      await rig.signal.waitFor(() => rig.signal.held.length === 1, { what: 'the next socket connecting' });
      assert.equal(await p.page.evaluate(() => window.__closed), closes, 'the old socket is still closing');
      rig.signal.resume();
      await waitFor(() => p.page.evaluate((n) => window.__closed === n + 1, closes), { what: 'the old socket closed' });

      const s = await snapshot(p.page);
      assert.deepEqual([s.wsOpen, s.peerPresent, s.ws, s.pending], [false, false, 0, false], 'the call state went with the old socket; no second reconnect');
      assert.deepEqual(await pageValue(p.page, '[pc, window.__call.connectionState]'), [null, 'closed']);
      assert.equal(await p.page.evaluate(() => chatMessages.lastElementChild?.textContent), 'собеседник вышел');
      assert.deepEqual(await p.page.evaluate(() => [pingLabel.textContent, pingDot.className]), ['—', 'dot ']);

      rig.signal.holdUpgrades(false);
      await joined(p.page);
      await waitFor(() => pageValue(p.page, 'peerPresent'), { what: 'the next meeting' });
    } finally {
      rig.signal.refuse(false);
      rig.signal.holdUpgrades(false);
      rig.signal.resume();
      peer.ws?.close();
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});

describe('the leave/join button', () => {
  test('a click while a reconnect is pending joins at once; the timer then finds the socket open', async () => {
    rig.signal.refuse(true);
    const p = await participant({ clock: true });
    try {
      await waitFor(() => timerId(p.page), { what: 'a pending reconnect' });
      rig.signal.refuse(false);
      await p.page.click('#connectBtn');
      await joined(p.page);
      await pageValue(p.page, 'ws.__first = true');
      await p.page.clock.runFor(1000);
      const s = await snapshot(p.page);
      assert.deepEqual([s.wsOpen, s.pending, s.off, s.ws], [true, false, false, 1]);
      assert.equal(await pageValue(p.page, 'ws.__first'), true, 'the timer made no second socket');
      assert.equal(clientsOpen(), 1);
    } finally {
      rig.signal.refuse(false);
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('leaving an open socket; a second click while it is still closing leaves again', async () => {
    const p = await participant({ clock: true, name: 'Дина' });
    try {
      await joined(p.page);
      const client = rig.signal.clients.at(-1);
      await calls(p.page);
      // The server stops reading, so the closing handshake cannot finish yet.
      rig.signal.stall();
      await p.page.click('#connectBtn');
      let s = await snapshot(p.page);
      assert.deepEqual([s.userLeft, s.off, s.ws, s.wsOpen, s.pending], [true, true, null, true, false]);
      const attempts = rig.signal.attempts.length;
      await p.page.click('#connectBtn');
      s = await snapshot(p.page);
      assert.deepEqual([s.userLeft, s.off, s.ws, s.wsOpen, s.pending], [true, true, null, true, false], 'second click left again');
      assert.deepEqual(await calls(p.page), [['stopShare'], ['stopShare']]);

      rig.signal.resume();
      await waitFor(async () => !(await pageValue(p.page, 'wsOpen')), { what: 'the close event' });
      await rig.signal.waitFor(() => !client.open, { what: 'the socket closed at the fixture' });
      assert.deepEqual(await calls(p.page), [['teardownPeerConnection']]);
      assert.equal(await p.page.textContent('#pingLabel'), '—');
      await p.page.clock.runFor(60000);
      assert.equal(rig.signal.attempts.length, attempts, 'no reconnect after leaving');
      assert.equal((await snapshot(p.page)).pending, false);

      // A changed name is used by the next join.
      await p.page.click('#settingsBtn');
      await p.page.fill('#nameInput', 'Дина Ш.');
      await p.page.click('#connectBtn');
      await joined(p.page);
      assert.equal(rig.signal.clients.at(-1).url, `/ws?room=${ROOM}&name=%D0%94%D0%B8%D0%BD%D0%B0%20%D0%A8.`);
      assert.equal((await snapshot(p.page)).off, false);
    } finally {
      rig.signal.resume();
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('leave and join again in one go: the abandoned socket\'s late close leaves the new one alone', async () => {
    rig.signal.holdUpgrades(true);
    const p = await participant({ clock: true });
    try {
      await rig.signal.waitFor(() => rig.signal.held.length === 1, { what: 'first attempt held' });
      // Both clicks in one task, so the first socket's close event can only come after the second.
      await p.page.evaluate(() => { els.connectBtn.click(); els.connectBtn.click(); });
      await rig.signal.waitFor(() => rig.signal.held.length === 2, { what: 'second attempt held' });
      await waitFor(() => p.page.evaluate(() => window.__closed === 1), { what: 'the first socket closed' });
      let s = await snapshot(p.page);
      assert.deepEqual([s.userLeft, s.pending, s.off, s.ws], [false, false, true, 0], 'no reconnect armed by the stale close');
      assert.deepEqual(await calls(p.page), [['stopShare']], 'no teardown by the stale close');
      rig.signal.holdUpgrades(false);
      await joined(p.page);
      s = await snapshot(p.page);
      assert.deepEqual([s.wsOpen, s.userLeft, s.pending, s.off, s.ws], [true, false, false, false, 1]);
      assert.equal(clientsOpen(), 1);
    } finally {
      rig.signal.holdUpgrades(false);
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('a message sent while no socket is open is dropped', async () => {
    rig.signal.holdUpgrades(true);
    const p = await participant({});
    try {
      await rig.signal.waitFor(() => rig.signal.held.length === 1, { what: 'the attempt held' });
      await p.page.evaluate(() => send({ type: 'offer', sdp: { type: 'offer', sdp: 'x' } }));
      rig.signal.holdUpgrades(false);
      await joined(p.page);
      const client = rig.signal.clients.at(-1);
      await rig.signal.waitFor(() => client.received.length >= 1, { what: 'the first message' });
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(client.received, ['{"type":"get-turn"}'], 'nothing queued while connecting');
      assert.deepEqual(p.pageErrors, []);
    } finally {
      rig.signal.holdUpgrades(false);
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});


describe('the fixture as a program', () => {
  test('reports its port and every event as JSON lines, and obeys its commands', async () => {
    const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/signal-server.mjs');
    const child = spawn(process.execPath, [script, '--port', '0', '--name', 'localhost'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const events = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => events.push(JSON.parse(line)));
    const seen = (pred, what, opts) => waitFor(() => events.find(pred), { what, ...opts });
    try {
      const { port } = await seen((e) => e.event === 'listening', 'the fixture\'s port', { deadline: true });
      const ws = new WebSocket(`wss://localhost:${port}/ws?room=r&name=%D0%90`, { rejectUnauthorized: false });
      const got = [];
      ws.on('message', (m) => got.push(JSON.parse(String(m))));
      await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
      ws.send('{"type":"get-turn"}');
      await seen((e) => e.event === 'message' && e.text === '{"type":"get-turn"}', 'the message');
      assert.deepEqual(events.find((e) => e.event === 'connection'), { event: 'connection', id: 1, url: '/ws?room=r&name=%D0%90', room: 'r', name: 'А' });
      await waitFor(() => got.length === 2, { what: 'welcome and turn-creds' });
      assert.deepEqual(got, [{ type: 'welcome', peers: [] }, { type: 'turn-creds', ...TEST_TURN }]);
      const closed = new Promise((resolve) => ws.once('close', resolve));
      child.stdin.write('drop\n');
      await closed;
      await seen((e) => e.event === 'close' && e.id === 1, 'the close');
      child.stdin.write('quit\n');
      assert.equal(await new Promise((resolve) => child.once('exit', resolve)), 0);
    } finally {
      child.kill();
    }
  });
});
