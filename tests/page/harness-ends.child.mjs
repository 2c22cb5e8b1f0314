// Tests that fail on purpose, each run of them with a rig of its own, for
// harness-ends.test.mjs to read how they failed. TOVREL_RIG_FAULT says what goes
// wrong:
//   page:    pages whose script fails at load, or later
//   browser: the file's browser is killed while a test has things under way
//   relay:   the file's relay likewise
// Not a test file of its own: run by itself it fails.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';
import { waitJoined } from './call-helpers.mjs';

const rig = useRig();
const fault = process.env.TOVREL_RIG_FAULT;

if (fault === 'page') {
  const atLoad = (text) => `throw new Error('injected at load');\n${text}`;
  const noCompile = (text) => `\nif (true) { )\n${text}`;
  const later = (text) => `${text}\nsetTimeout(() => { throw new RangeError('injected later'); }, 0);\n`;

  for (const [title, change] of [['a script that throws at its first line', atLoad], ['a script that does not compile', noCompile]]) {
    test(title, async () => {
      const p = await rig.open({ rewrite: { 'main.js': change } });
      await waitJoined(p);
    });
  }

  test('an assertion on one page, the other page threw', async () => {
    const a = await rig.open({});
    const b = await rig.open({ rewrite: { 'main.js': later } });
    await waitFor(() => b.pageErrors.length > 0, { what: 'the page error' });
    assert.equal(await pageValue(a.page, 'typeof connect'), 'undefined');
  });

  test('a test that passes on a page that threw', async () => {
    const p = await rig.open({ rewrite: { 'main.js': atLoad } });
    await waitFor(() => p.pageErrors.length > 0, { what: 'the page error' });
  });
}

if (fault === 'browser' || fault === 'relay') {
  const pid = () => (fault === 'browser' ? rig.browserPid : rig.relay.pid);
  const outcome = (op) => op.then(() => 'it answered', (err) => err.message);

  // Passes unless what it reports was not ended: its clean-up fails it.
  test('what is under way when it ends, and what comes after', async (t) => {
    const p = await rig.open({});
    await waitJoined(p);
    const underWay = [
      ['a page action', p.page.click('#absent')],
      ['a wait on a page', waitFor(() => pageValue(p.page, 'false'), { what: 'a page that never says yes' })],
      ['a wait on the fixture', rig.signal.waitFor(() => false, { what: 'nothing' })],
    ];
    const killed = Date.now();
    process.kill(pid(), 'SIGKILL');
    for (const [what, op] of underWay) {
      const words = await outcome(op);
      t.diagnostic(`${what} after ${Date.now() - killed} ms: ${words}`);
    }
    for (const [what, op] of [['an open', () => rig.open({})], ['a wait', () => waitFor(() => false, { what: 'nothing' })]]) {
      const asked = Date.now();
      const words = await outcome(op());
      t.diagnostic(`${what} afterwards after ${Date.now() - asked} ms: ${words}`);
    }
  });

  // Asks nothing of the rig, and fails all the same.
  test('a later test', () => {});
}
