// The latency dot and label: the host's connect time while only the socket is open,
// the peer connection's round-trip time while the call is connected, nothing
// otherwise; a pass every 2000 ms after the previous probe ended (fake clock).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNAL_HOST, closingOnFailure, pageValue, useRig, waitFor } from './harness.mjs';

const rig = useRig();

const display = (page) => page.evaluate(() => [pingLabel.textContent, [...pingDot.classList]]);
const pings = (page) => page.evaluate(() => window.__fakeHost.calls.filter((c) => c.command === 'tcp_ping'));
const steer = (page, ping, pingError = null) => page.evaluate(([v, e]) => {
  window.__fakeHost.ping = v;
  window.__fakeHost.pingError = e;
}, [ping, pingError]);

function joinedWithClock(opts) {
  return closingOnFailure(async (keep) => {
    const p = keep(await rig.open({ clock: true, ...opts }));
    await waitFor(() => pageValue(p.page, 'wsOpen'), { what: 'joined' });
    return p;
  });
}

describe('latency display', () => {
  test('the connect time to the server: rounding, thresholds, failure', async () => {
    const p = await joinedWithClock({ bridge: { username: 'Тест', ping: 1 } });
    try {
      // [answer of tcp_ping (a number, or an error text), label, classes of the dot]
      const CASES = [
        [59.6, '60 мс', ['dot', 'good']],
        [60, '60 мс', ['dot', 'mid']],
        [149.7, '150 мс', ['dot', 'mid']],
        [150, '150 мс', ['dot']],
        [59.5, '60 мс', ['dot', 'good']],
        [149.5, '150 мс', ['dot', 'mid']],
        [0.4, '0 мс', ['dot', 'good']],
        [2999.9, '3000 мс', ['dot']],
        [{ error: 'connection timed out' }, '—', ['dot']],
        [12, '12 мс', ['dot', 'good']],
        [{ error: 'no address resolved' }, '—', ['dot']],
      ];
      for (const [answer, label, classes] of CASES) {
        const isError = typeof answer === 'object';
        await steer(p.page, isError ? null : answer, isError ? answer.error : null);
        const before = (await pings(p.page)).length;
        await p.page.clock.runFor(2000);
        await waitFor(async () => (await pings(p.page)).length === before + 1, { what: 'one probe per pass' });
        await waitFor(async () => JSON.stringify(await display(p.page)) === JSON.stringify([label, classes]),
          { what: `${JSON.stringify(answer)} shown as ${label} ${classes}` });
      }
      assert.deepEqual((await pings(p.page)).at(-1).args, { host: SIGNAL_HOST, port: 443 });

      // The socket's close blanks the display at once.
      await steer(p.page, 20);
      await p.page.clock.runFor(2000);
      await waitFor(async () => (await display(p.page))[0] === '20 мс', { what: '20 мс shown' });
      rig.signal.dropAll();
      await waitFor(async () => (await display(p.page))[0] === '—', { what: 'blanked by the close' });
      assert.deepEqual(await display(p.page), ['—', ['dot']]);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('a pass that shows what is already shown writes nothing', async () => {
    // Every write makes the engine draw the top bar again, every two seconds.
    const p = await joinedWithClock({ bridge: { username: 'Тест', ping: 12 } });
    try {
      const pass = async (what) => {
        const before = (await pings(p.page)).length;
        await p.page.clock.runFor(2000);
        await waitFor(async () => (await pings(p.page)).length === before + 1, { what });
      };
      await pass('the first probe');
      await waitFor(async () => (await display(p.page))[0] === '12 мс', { what: '12 мс shown' });
      await p.page.evaluate(() => {
        window.__writes = [];
        new MutationObserver((records) => window.__writes.push(...records.map((r) => r.type)))
          .observe(document.getElementById('statusBar'), { subtree: true, childList: true, characterData: true, attributes: true });
      });
      for (let i = 0; i < 3; i++) await pass(`unchanged probe ${i + 1}`);
      // Mutation records are delivered as a microtask: one evaluate later they are all in.
      assert.deepEqual(await p.page.evaluate(() => window.__writes), []);
      await steer(p.page, 70);
      await pass('a probe with another value');
      await waitFor(async () => (await display(p.page))[0] === '70 мс', { what: '70 мс shown' });
      assert.ok((await p.page.evaluate(() => window.__writes.length)) > 0, 'a change is written');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('the pause of 2000 ms starts when the probe has ended', async () => {
    const p = await joinedWithClock({ bridge: { username: 'Тест', ping: 33, holdPing: true } });
    try {
      await p.page.clock.runFor(2000);
      await waitFor(async () => (await pings(p.page)).length === 1, { what: 'first probe while joined' });
      await p.page.clock.runFor(10000);
      assert.equal((await pings(p.page)).length, 1, 'one probe in flight at a time');
      await p.page.evaluate(() => window.__fakeHost.releasePing());
      await waitFor(async () => (await display(p.page))[0] === '33 мс', { what: 'the released answer shown' });
      await p.page.clock.runFor(1999);
      assert.equal((await pings(p.page)).length, 1);
      await p.page.clock.runFor(1);
      await waitFor(async () => (await pings(p.page)).length === 2, { what: 'the next probe 2000 ms after the answer' });
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  // [title, bridge, holds a probe in flight, ends the state that started it, releases its answer]
  const LATE = [
    ['a tcp_ping answer after the socket closed', { ping: 33, holdPing: true },
      async (p) => {
        await p.page.clock.runFor(2000);
        await waitFor(async () => (await pings(p.page)).length === 1, { what: 'the probe in flight' });
      },
      async (p) => {
        rig.signal.dropAll();
        await waitFor(() => pageValue(p.page, '!wsOpen'), { what: 'the close' });
      },
      (p) => p.page.evaluate(() => window.__fakeHost.releasePing())],
    ['a round-trip time after the teardown', { ping: 77 },
      async (p) => {
        await p.page.clock.runFor(2000);
        await waitFor(async () => (await display(p.page))[0] === '77 мс', { what: 'the server probe' });
        await pageValue(p.page, `pc = { connectionState: 'connected', close() {},
          getStats: () => new Promise((resolve) => { window.__releaseStats = resolve; }) }; 1`);
        await p.page.clock.runFor(2000);
        await waitFor(() => pageValue(p.page, 'typeof window.__releaseStats === "function"'), { what: 'the statistics asked for' });
      },
      (p) => pageValue(p.page, 'teardownPeerConnection(); 1'),
      (p) => p.page.evaluate(() => window.__releaseStats(new Map([['1', {
        type: 'candidate-pair', state: 'succeeded', nominated: true, currentRoundTripTime: 0.033,
      }]])))],
  ];
  for (const [title, bridge, hold, end, release] of LATE) {
    test(`a late answer is not shown: ${title}`, async () => {
      const p = await joinedWithClock({ bridge: { username: 'Тест', ...bridge } });
      try {
        await hold(p);
        await end(p);
        const shown = await display(p.page);
        await release(p);
        // The answer has been taken by the time the next task runs.
        assert.deepEqual(await display(p.page), shown);
        assert.notEqual(shown[0], '33 мс');
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }

  test('no bridge while the socket is open: "—" and red', async () => {
    const p = await joinedWithClock({});
    try {
      await pageValue(p.page, "setPingUi(42); setConnDot('good')");
      await p.page.clock.runFor(2000);
      assert.deepEqual(await display(p.page), ['—', ['dot']]);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('while the call is connected: the round-trip time of the working candidate pair', async () => {
    const p = await joinedWithClock({ bridge: { username: 'Тест', ping: 77 } });
    try {
      await p.page.clock.runFor(2000);
      await waitFor(async () => (await display(p.page))[0] === '77 мс', { what: 'the server probe shown' });
      await pageValue(p.page, `window.__stats = null;
        pc = { connectionState: 'connected',
               getStats: () => (window.__stats ? Promise.resolve(new Map(window.__stats.map((r, i) => [String(i), r]))) : Promise.reject(new Error('no stats'))) };
        1`);
      const pair = (rtt, more = {}) => ({ type: 'candidate-pair', state: 'succeeded', nominated: true, currentRoundTripTime: rtt, ...more });
      // [reports in the engine's order (null: the statistics call fails), label, dot]; "kept" rows keep the last display.
      const CASES = [
        [[pair(0.0421)], '42 мс', ['dot', 'good']],
        [[pair(0.1, { nominated: undefined })], '100 мс', ['dot', 'mid']],
        [[pair(0.01), pair(0.2)], '200 мс', ['dot']],
        [[pair(0.03), pair(0.5, { state: 'in-progress' }), pair(0.5, { nominated: false }), pair(undefined),
          { type: 'remote-candidate', currentRoundTripTime: 0.5 }, pair('0.5')], '30 мс', ['dot', 'good']],
        [[pair(0.5, { state: 'failed' })], 'kept'],
        [[], 'kept'],
        [null, 'kept'],
        [[pair(0.0596)], '60 мс', ['dot', 'good']],
      ];
      let last = null;
      for (const [reports, label, classes] of CASES) {
        await p.page.evaluate((r) => { window.__stats = r; }, reports);
        await p.page.clock.runFor(2000);
        await new Promise((r) => setTimeout(r, 20));
        const expected = label === 'kept' ? last : [label, classes];
        await waitFor(async () => JSON.stringify(await display(p.page)) === JSON.stringify(expected),
          { what: `${JSON.stringify(reports)} shown as ${JSON.stringify(expected)}` });
        last = expected;
      }
      assert.equal((await pings(p.page)).length, 1, 'the host is not asked while the call is connected');

      // Leaving "connected" brings the server probe back.
      await pageValue(p.page, "pc.connectionState = 'disconnected'");
      await p.page.clock.runFor(2000);
      await waitFor(async () => (await display(p.page))[0] === '77 мс', { what: 'server probed again' });
      assert.equal((await pings(p.page)).length, 2);
      await pageValue(p.page, 'pc = null');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});
