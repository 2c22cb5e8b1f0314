// The two-person call between two pages in two browser contexts, against the
// signalling fixture with fake devices: meeting in either order, crossing offers,
// departures and dropped sockets, ICE restarts, the relay list, candidates and a
// network where only the relay carries the call, and the latency of a connected
// call.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';
import { cleanUp } from '../support/cleanup.mjs';
import { callUp, chatLines, meet, part, scriptErrors, stage, tapped, typeChat, waitCall, waitJoined } from './call-helpers.mjs';
import { relayOnlyNetwork, SELECTED_PAIR_TYPES, sentCandidateTypes, SILENT_RELAY_URLS } from '../fixtures/turn-server.mjs';

const rig = useRig();

const NO_MIC = { media: { gum: 'refuse' } };
const sentTypes = (page) => page.evaluate(() => window.__tap.outgoing.filter((t) => t !== 'get-turn' && t !== 'candidate'));
const remoteUfrag = (page) => pageValue(page, "pc.remoteDescription && /a=ice-ufrag:(\\S+)/.exec(pc.remoteDescription.sdp)[1]");

describe('meeting', () => {
  // [title, options of the first in the room, of the second]
  const CASES = [
    ['the second has no microphone', { bridge: { username: 'Аня' } }, { bridge: { username: 'Боря' }, ...NO_MIC }],
    ['the first has no microphone', { bridge: { username: 'Боря' }, ...NO_MIC }, { bridge: { username: 'Аня' } }],
  ];
  for (const [title, firstOpts, secondOpts] of CASES) {
    test(`the call connects whoever comes first: ${title}`, async () => {
      let a;
      let b;
      try {
        [a, b] = await meet(rig, firstOpts, secondOpts);
        assert.deepEqual([await pageValue(a.page, 'polite'), await pageValue(b.page, 'polite')], [false, true]);
        assert.deepEqual(await pageValue(a.page, 'pc.getConfiguration()').then((c) => [c.bundlePolicy, c.rtcpMuxPolicy]),
          ['max-bundle', 'require']);
        // The channel is the one the first opened, taken by the second.
        assert.deepEqual([await pageValue(a.page, 'dataChannel.label'), await pageValue(b.page, 'dataChannel.label')], ['chat', 'chat']);

        const mic = (p) => pageValue(p.page, 'micStream !== null');
        for (const [self, other] of [[a, b], [b, a]]) {
          // The other's voice plays in the remote view when they have a microphone;
          // with nothing to show the stage keeps its empty layer over the view.
          await waitFor(async () => (await stage(self.page)).audio === ((await mic(other)) ? 1 : 0), { what: 'remote voice' });
          const s = await stage(self.page);
          assert.equal(s.emptyHidden, false);
          assert.equal(s.video, 0);
        }
        // A polite side with nothing to send makes no offer of its own.
        if (!(await mic(b))) assert.deepEqual(await sentTypes(b.page), ['answer']);
        assert.equal((await sentTypes(a.page))[0], 'offer');

        await typeChat(a.page, 'привет');
        await waitFor(async () => (await chatLines(b.page)).some((l) => l[1] === 'привет'), { what: 'chat line' });
        assert.deepEqual([scriptErrors(a), scriptErrors(b), a.pageErrors, b.pageErrors], [[], [], [], []]);
      } finally {
        await part(rig, a, b);
      }
    });
  }

  // Records the remote descriptions as they are handed to the engine, in the tap's log.
  function logRemoteDescriptions() {
    const real = RTCPeerConnection.prototype.setRemoteDescription;
    RTCPeerConnection.prototype.setRemoteDescription = function (d) {
      window.__tap.log.push('set remote ' + d.type);
      return real.call(this, d);
    };
  }

  // [title, options of the second in the room]
  const CROSSING = [
    // Each has sent its own offer (and gathered) before it sees the other's.
    ['both offers out before either arrives', { hold: ['offer', 'answer', 'candidate'] }],
    // The other's offer arrives the moment the second's own offer is out, before
    // its connection has gathered anything.
    ['the other\'s offer right behind the own', { hold: ['offer', 'candidate'], releaseOn: 'offer' }],
  ];
  for (const [title, secondOpts] of CROSSING) {
    test(`crossing offers end in one connection: ${title}`, async () => {
      const early = !!secondOpts.releaseOn;
      const a = await rig.open(tapped({ hold: early ? [] : ['offer', 'answer', 'candidate'], init: [[logRemoteDescriptions, null]] }));
      let b;
      try {
        await waitJoined(a);
        b = await rig.open(tapped({ ...secondOpts, init: [[logRemoteDescriptions, null]] }));
        if (!early) {
          for (const p of [a, b]) {
            await waitFor(() => p.page.evaluate(() => window.__tap.outgoing.includes('offer') && window.__tap.held.length > 0),
              { what: 'an offer out and one held' });
            assert.equal(await pageValue(p.page, 'pc.signalingState'), 'have-local-offer');
            await p.page.evaluate(() => { window.__firstPc = pc; });
          }
          // The first in the room drops the incoming offer and keeps its own.
          const dropped = await a.page.evaluate(() => { window.__tap.release(); return ignoreOffer; });
          assert.equal(dropped, true);
          assert.equal(await pageValue(a.page, 'pc.signalingState'), 'have-local-offer');
          // The second rolls its own back, takes the other's and answers.
          await b.page.evaluate(() => window.__tap.release());
        }
        await waitCall(a, b);

        if (!early) for (const p of [a, b]) assert.equal(await pageValue(p.page, 'pc === window.__firstPc'), true, 'the same connection throughout');
        for (const p of [a, b]) {
          await waitFor(() => pageValue(p.page, "pc.signalingState === 'stable'"), { what: 'stable' });
          await waitFor(async () => (await stage(p.page)).audio === 1, { what: 'the voice of the other' });
        }
        // The second answered the first's offer, after its own offer had gone out and
        // its connection had gathered a candidate; the first dropped the second's offer.
        const log = await b.page.evaluate(() => window.__tap.log.filter((e) => !e.startsWith('in ')));
        const at = (entry) => log.indexOf(entry);
        assert.ok(at('out offer') >= 0 && at('out offer') < at('set remote offer'), log.join(', '));
        assert.ok(at('out candidate') < at('set remote offer'), 'gathered before the rollback: ' + log.join(', '));
        assert.ok(at('set remote offer') < at('out answer'), log.join(', '));
        const firstLog = await a.page.evaluate(() => window.__tap.log);
        assert.ok(firstLog.includes('in offer') && !firstLog.includes('set remote offer'), firstLog.join(', '));

        await typeChat(b.page, 'через');
        await waitFor(async () => (await chatLines(a.page)).some((l) => l[1] === 'через'), { what: 'chat after the collision' });
        // The dropped offer's candidates fail without a word.
        assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
      } finally {
        await part(rig, a, b);
      }
    });
  }

  test('an offer right behind the answer to one\'s own offer is taken, not dropped', async () => {
    // The first has only the chat to offer; the second's microphone needs an offer
    // of its own once its first one was rolled back. The first gets the second's
    // answer and that next offer in one go.
    const a = await rig.open(tapped({ hold: ['offer', 'answer', 'candidate'], ...NO_MIC, init: [[logRemoteDescriptions, null]] }));
    let b;
    try {
      await waitJoined(a);
      b = await rig.open(tapped({ hold: ['offer', 'candidate'], releaseOn: 'offer' }));
      await waitFor(async () => {
        const sent = await sentTypes(b.page);
        return sent.filter((t) => t === 'offer').length === 2 && sent.includes('answer');
      }, { what: 'the second\'s answer and next offer' });
      await a.page.evaluate(() => window.__tap.release());
      await waitCall(a, b);
      await waitFor(async () => (await stage(a.page)).audio === 1, { what: 'the second\'s voice' });
      await waitFor(() => pageValue(b.page, "pc.signalingState === 'stable'"), { what: 'the second settled' });
      const log = await a.page.evaluate(() => window.__tap.log.filter((e) => e.startsWith('set remote') || e === 'out answer'));
      assert.deepEqual(log, ['set remote answer', 'set remote offer', 'out answer']);
      assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
    } finally {
      await part(rig, a, b);
    }
  });
});

describe('departures', () => {
  test('the other leaving empties the stage; the call comes back at the next meeting', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      const first = await b.page.evaluate(() => { window.__old = pc; return true; });
      assert.ok(first);

      // The first in the room leaves; the one who stays sees it go.
      await a.page.click('#connectBtn');
      for (const p of [a, b]) {
        await waitFor(() => pageValue(p.page, 'pc === null'), { what: 'torn down' });
        assert.deepEqual(await stage(p.page), { videoHidden: true, emptyHidden: false, audio: 0, video: 0, source: false });
        assert.deepEqual((await chatLines(p.page)).at(-1), ['msg system', 'собеседник вышел', null]);
        assert.equal(await pageValue(p.page, 'dataChannel'), null);
      }
      assert.equal(await pageValue(b.page, 'window.__old.connectionState'), 'closed');

      // It comes back and finds the other: now it is the polite one, and the one who
      // stayed leads, so the chat channel is there again.
      await a.page.click('#connectBtn');
      await waitCall(a, b);
      assert.deepEqual([await pageValue(a.page, 'polite'), await pageValue(b.page, 'polite')], [true, false]);
      await typeChat(a.page, 'снова тут');
      await typeChat(b.page, 'вижу');
      await waitFor(async () => (await chatLines(b.page)).some((l) => l[1] === 'снова тут'), { what: 'line to the one who stayed' });
      await waitFor(async () => (await chatLines(a.page)).some((l) => l[1] === 'вижу'), { what: 'line to the one who came back' });
      assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
    } finally {
      await part(rig, a, b);
    }
  });

  test('a dropped signalling socket ends the call; it comes back after the reconnect', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      for (const p of [a, b]) await p.page.evaluate(() => { window.__old = pc; });
      rig.signal.dropAll();
      for (const p of [a, b]) {
        await waitFor(async () => (await chatLines(p.page)).some((l) => l[1] === 'собеседник вышел'), { what: 'the departure line' });
        // The media path itself still worked: the call goes all the same.
        assert.equal(await pageValue(p.page, "window.__old.connectionState"), 'closed');
      }
      await waitCall(a, b);
      for (const p of [a, b]) assert.equal(await pageValue(p.page, 'pc !== window.__old'), true, 'a fresh connection');
      await typeChat(b.page, 'опять');
      await waitFor(async () => (await chatLines(a.page)).some((l) => l[1] === 'опять'), { what: 'chat after the reconnect' });
    } finally {
      await part(rig, a, b);
    }
  });
});

describe('negotiation state', () => {
  test('a negotiation cut short by the teardown leaves nothing to the next connection', async () => {
    const p = await rig.open(tapped({}));
    try {
      await waitJoined(p);
      // Impolite and alone: the connection's chat channel asks for an offer. The
      // teardown comes while that offer is being set, and an offer from elsewhere
      // has just been dropped as crossing it.
      const remoteOffer = await p.page.evaluate(async () => {
        const other = new RTCPeerConnection();
        other.createDataChannel('x');
        await other.setLocalDescription();
        const offer = other.localDescription.toJSON();
        other.close();
        return offer;
      });
      const before = await p.page.evaluate((offer) => new Promise((resolve) => {
        peerPresent = true;
        ensurePeerConnection();
        pc.addEventListener('negotiationneeded', () => {
          handleDescription({ type: 'offer', sdp: offer });
          const state = [makingOffer, ignoreOffer];
          peerPresent = false;
          teardownPeerConnection();
          resolve(state);
        });
      }), remoteOffer);
      assert.deepEqual(before, [true, true], 'torn down mid-negotiation');
      assert.deepEqual(await pageValue(p.page, '[makingOffer, ignoreOffer]'), [false, false]);

      // Back as the polite side, the next offer is no collision: it is taken at once.
      const waited = await p.page.evaluate((offer) => {
        polite = true;
        window.__taken = handleDescription({ type: 'offer', sdp: offer }).then(() => 'ok', (e) => String(e));
        return signalGate !== null;
      }, remoteOffer);
      assert.equal(waited, false, 'no wait for the first gathering');
      assert.equal(await pageValue(p.page, 'window.__taken'), 'ok');
      assert.equal(await pageValue(p.page, 'pc.currentRemoteDescription.type'), 'offer', 'answered');
      await pageValue(p.page, 'teardownPeerConnection(); polite = false; 1');
    } finally {
      await part(rig, p);
    }
  });
});

describe('ICE', () => {
  // [which side sees "failed", on which of its two states]
  const CASES = [
    ['first', 'connectionState', 'connectionstatechange'],
    ['second', 'iceConnectionState', 'iceconnectionstatechange'],
  ];
  for (const [side, property, event] of CASES) {
    test(`a forced ICE failure (${side}, ${property}) restarts ICE`, async () => {
      let a;
      let b;
      try {
        [a, b] = await meet(rig, {}, {});
        const [self, other] = side === 'first' ? [a, b] : [b, a];
        const ufrag = await remoteUfrag(other.page);
        await self.page.evaluate(([prop, name]) => {
          window.__restarts = 0;
          const real = pc.restartIce.bind(pc);
          pc.restartIce = () => { window.__restarts += 1; real(); };
          Object.defineProperty(pc, prop, { get: () => 'failed', configurable: true });
          pc.dispatchEvent(new Event(name));
          delete pc[prop];
        }, [property, event]);
        assert.equal(await pageValue(self.page, 'window.__restarts'), 1);
        // The restart renegotiates with fresh ICE credentials, and the call goes on.
        await waitFor(async () => (await remoteUfrag(other.page)) !== ufrag, { what: 'new ICE credentials at the other side' });
        await waitCall(a, b);
        assert.equal(await callUp(self.page), true);
        assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
      } finally {
        await part(rig, a, b);
      }
    });
  }
});

describe('relay servers', () => {
  test('a description that comes before the relay servers waits for them', async () => {
    const a = await rig.open(tapped({}));
    let b;
    try {
      await waitJoined(a);
      b = await rig.open(tapped({ hold: ['turn-creds'], ...NO_MIC }));
      await waitFor(() => b.page.evaluate(() => window.__tap.incoming.includes('offer')), { what: 'the offer before the relay servers' });
      await waitFor(async () => (await pageValue(b.page, 'earlySignals.length')) >= 2, { what: 'offer and candidates kept' });
      assert.deepEqual(await pageValue(b.page, '[pc, iceServers]'), [null, null]);
      await b.page.evaluate(() => window.__tap.release());
      await waitCall(a, b);
      assert.deepEqual(await pageValue(b.page, 'earlySignals'), []);
      assert.deepEqual([scriptErrors(a), scriptErrors(b), b.pageErrors], [[], [], []]);
    } finally {
      await part(rig, a, b);
    }
  });

  test('a relay list of one URL leaves out the entry without URLs', async () => {
    const a = await rig.open(tapped({}));
    let b;
    try {
      await waitJoined(a);
      const client = rig.signal.clients.at(-1);
      rig.signal.sendTo(client, { type: 'turn-creds', urls: ['stun:127.0.0.1:3478'], username: 'u', credential: 'c' });
      await waitFor(async () => (await pageValue(a.page, 'iceServers[1].urls.length')) === 0, { what: 'the one-URL list' });
      b = await rig.open(tapped({}));
      await waitCall(a, b);
      assert.deepEqual(await pageValue(a.page, 'pc.getConfiguration().iceServers.map((s) => s.urls)'), [['stun:127.0.0.1:3478']]);
      assert.deepEqual(scriptErrors(a), []);
    } finally {
      await part(rig, a, b);
    }
  });
});

describe('candidates', () => {
  // Logs, in the tap's log, each candidate the engine finds ("found") and each the
  // page hands to it ("add candidate"), from the moment the connection is made.
  function logCandidates() {
    const Real = RTCPeerConnection;
    window.RTCPeerConnection = class extends Real {
      constructor(...args) {
        super(...args);
        window.__tap.log.push('made');
        this.addEventListener('icecandidate', (e) => { if (e.candidate) window.__tap.log.push('found'); });
      }

      addIceCandidate(...args) {
        window.__tap.log.push('add candidate');
        return super.addIceCandidate(...args);
      }
    };
  }

  // Where the log breaks the rule: an own candidate not sent the moment it is
  // found, or the other's not added the moment it arrives.
  async function held(page) {
    const log = await page.evaluate(() => window.__tap.log.filter((e) => /candidate$|^found$|^made$/.test(e)));
    const made = log.indexOf('made');
    const late = log.flatMap((e, i) => {
      if (e === 'found' && log[i + 1] !== 'out candidate') return [`found #${i} not sent at once`];
      if (e === 'in candidate' && i > made && log[i + 1] !== 'add candidate') return [`arrived #${i} not added at once`];
      return [];
    });
    return { late, log: log.join(', ') };
  }

  // [title, the relay servers that "turn-creds" names, or null for the rig's relay]
  const CASES = [
    ['a relay that answers', null],
    ['a relay that never answers', SILENT_RELAY_URLS],
  ];
  for (const [title, urls] of CASES) {
    test(`candidates go out as they are found and are added as they come: ${title}`, async () => {
      const live = rig.signal.turn;
      if (urls) rig.signal.turn = { ...live, urls };
      const init = [[logCandidates, null]];
      let a;
      let b;
      try {
        // The second only answers: no crossing offer holds its side back.
        [a, b] = await meet(rig, { init }, { init, ...NO_MIC });
        for (const p of [a, b]) {
          const { late, log } = await held(p.page);
          assert.deepEqual(late, [], log);
        }
        assert.deepEqual(rig.signal.openClients().map((c) => sentCandidateTypes(c).includes('host')), [true, true]);
        assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
      } finally {
        rig.signal.turn = live;
        await part(rig, a, b);
      }
    });
  }

  test('where only the relay can carry the call, it connects through the relay', async () => {
    const network = await relayOnlyNetwork(rig.relay);
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      await typeChat(a.page, 'через реле');
      await waitFor(async () => (await chatLines(b.page)).some((l) => l[1] === 'через реле'), { what: 'chat over the relay' });
      for (const p of [a, b]) {
        const pair = await waitFor(() => pageValue(p.page, SELECTED_PAIR_TYPES), { what: 'the selected candidate pair' });
        assert.ok(pair.includes('relay'), `the pair that carries the call: ${pair}`);
      }
      assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
    } finally {
      await cleanUp('taking the relay-only rules out', () => network.restore());
      await part(rig, a, b);
    }
  });
});

describe('latency', () => {
  test('the label shows the call\'s round-trip time while it is connected', async () => {
    // The first's probe loop runs on a paused clock: probe() is one pass of it.
    const host = { bridge: { username: 'Тест', ping: 777 }, clock: true };
    const a = await rig.open(tapped(host));
    let b;
    const probe = async () => {
      const done = await pageValue(a.page, 'window.__probes');
      await a.page.clock.runFor(2000);
      await waitFor(async () => (await pageValue(a.page, 'window.__probes')) > done, { what: 'a pass of the probe loop' });
    };
    const label = () => a.page.textContent('#pingLabel');
    try {
      await pageValue(a.page, `window.__probes = 0;
        window.probeLatency = ((real) => () => real().finally(() => { window.__probes += 1; }))(probeLatency); 1`);
      await waitJoined(a);
      await waitFor(async () => { await probe(); return (await label()) === '777 мс'; }, { what: 'the server probe' });
      b = await rig.open(tapped({}));
      await waitCall(a, b);
      const pings = () => a.page.evaluate(() => window.__fakeHost.calls.filter((c) => c.command === 'tcp_ping').length);
      // What the loop measured and what it showed, read together: a fresh
      // measurement of the test's own may differ by a millisecond.
      await a.page.evaluate(() => {
        window.__rtts = [];
        const measure = peerRtt;
        peerRtt = async () => {
          const rtt = await measure();
          window.__rtts.push(rtt);
          return rtt;
        };
      });
      await waitFor(async () => { await probe(); return (await label()) !== '777 мс'; }, { what: 'the call\'s time' });
      const shown = await waitFor(() => a.page.evaluate(() => {
        const text = pingLabel.textContent;
        const rtt = window.__rtts.find((v) => typeof v === 'number' && `${Math.round(v)} мс` === text);
        return rtt === undefined ? null : { rtt, dot: [...pingDot.classList] };
      }), { what: 'the label showing a time the call measured' });
      const { rtt } = shown;
      // Loopback: well under a millisecond or two, so green (a loaded machine may
      // take longer; the dot follows the value all the same).
      assert.deepEqual(shown.dot, ['dot', await pageValue(a.page, `latencyState(${rtt})`)]);
      const asked = await pings();
      await probe();
      await probe();
      assert.equal(await pings(), asked, 'the host is not asked while the call is connected');

      await b.close();
      b = null;
      await waitFor(async () => { await probe(); return (await label()) === '777 мс'; }, { what: 'back to the server probe' });
    } finally {
      await part(rig, a, b);
    }
  });
});
