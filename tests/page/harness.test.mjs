// The rig itself, between the tests of a file: a participant whose test failed
// part-way (or still opening when it failed) is gone before the next test starts,
// a page that stops answering is named at once, and a wait on something slow is
// not cut short by a time of its own.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';
import { meet, part, waitJoined } from './call-helpers.mjs';

const rig = useRig();

// The participants' contexts still open, less the blank one kept for the next.
const openContexts = () => rig.browser.contexts().length - 1;

// Leaves the page once the other has joined, so a wait for the call finds no page script.
function leaveWhenJoined() {
  const timer = setInterval(() => {
    if (window.__tap?.incoming.includes('peer-joined')) {
      clearInterval(timer);
      location.replace('about:blank');
    }
  }, 20);
}

describe('a failed test leaves nothing behind', () => {
  test('a wait that gives up while its participant is still joining', async () => {
    rig.signal.holdUpgrades(true);
    try {
      await assert.rejects(async () => {
        const p = await rig.open({});
        await waitFor(() => pageValue(p.page, 'wsOpen'), { what: 'joined', timeout: 200 });
      }, /timed out waiting for joined/);
    } finally {
      // The socket joins after the wait gave up, as one on a busy machine does.
      rig.signal.holdUpgrades(false);
    }
    await rig.signal.waitFor(() => rig.signal.openClients().length === 1, { what: 'the late join' });
  });

  test('the next test finds the room empty', async () => {
    assert.deepEqual(rig.signal.openClients().map((c) => c.name), []);
    assert.equal(openContexts(), 0);
  });

  // Opened by the failed test, still under way when it ends: not the next test's.
  let late;
  test('a participant still opening when a sibling fails the test', async () => {
    late = rig.open({});
    await assert.rejects(Promise.all([late, Promise.reject(new Error('a sibling failed'))]), /a sibling failed/);
  });

  test('the test that failed closed it', async () => {
    const p = await late;
    assert.equal(p.page.isClosed(), true, 'the participant still opening when its test failed is open');
    assert.equal(rig.signal.openClients().length, 0);
  });

  test('a meeting that fails part-way closes both participants before it rethrows', async () => {
    await assert.rejects(meet(rig, { init: [[leaveWhenJoined, null]] }, {}), /pc is not defined|context was destroyed/);
    assert.equal(openContexts(), 0, 'contexts left open by meet()');
    await rig.idle();
  });
});

describe('a page that stops answering', () => {
  // Longer than a question's bound and its probe, far shorter than the file's deadline.
  const late = (ms) => new Promise((resolve) => setTimeout(resolve, ms, `still waiting ${ms / 1000} s after the page froze`).unref());

  test('is named by the wait that meets it and by a question outside a wait', async () => {
    const p = await rig.open({});
    await waitJoined(p);
    await pageValue(p.page, 'setTimeout(() => { for (;;) {} }, 0); 1');
    const named = /^the 1st participant of the test "is named by the wait that meets it and by a question outside a wait" stopped answering: page\.evaluate\("(false|1)"\) gave no answer within 20 s, nor did its page to a probe within 8 s, while its browser answers$/;
    const [waited, asked] = await Promise.all([
      waitFor(() => pageValue(p.page, 'false'), { what: 'an answer' }),
      pageValue(p.page, '1'),
    ].map((question) => Promise.race([question.then((v) => `answered ${v}`, (err) => err.message), late(60000)])));
    assert.match(waited, named);
    assert.match(asked, named);
  });

  test('and its test closed it', async () => {
    assert.equal(openContexts(), 0);
    assert.deepEqual(rig.signal.openClients().map((c) => c.name), []);
  });
});

describe('waits on the machine', () => {
  test('a join slower than ten seconds is waited for', async () => {
    rig.signal.holdUpgrades(true);
    let p;
    try {
      p = await rig.open({});
      await rig.signal.waitFor(() => rig.signal.held.length === 1, { what: 'the held join' });
      // The machine's slowness, played by the fixture: the join's answer comes
      // later than the ten seconds these waits used to allow.
      const late = new Promise((r) => setTimeout(r, 10500)).then(() => rig.signal.holdUpgrades(false));
      await Promise.all([
        waitJoined(p),
        rig.signal.waitFor(() => rig.signal.openClients().length === 1, { what: 'the slow join' }),
        late,
      ]);
    } finally {
      rig.signal.holdUpgrades(false);
      await part(rig, p);
    }
  });
});
