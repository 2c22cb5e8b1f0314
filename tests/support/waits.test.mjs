// The tests' own waits and clean-ups: a wait given a promise to stop on ends as
// soon as that rejects, whatever its polls are doing; a clean-up that fails or
// hangs costs its bound, and its words are added to the failure of its test
// rather than replacing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './deadline.mjs';
import { beginTest, cleanUp, endTest } from './cleanup.mjs';

const never = () => new Promise(() => {});
const later = (ms, fn) => new Promise((resolve, reject) => setTimeout(() => {
  try {
    resolve(fn());
  } catch (err) {
    reject(err);
  }
}, ms));

test('a wait ends with the error of its stop, between polls and in the middle of one', async () => {
  for (const [what, poll, interval] of [
    ['polls that answer false', () => false, 10],
    ['a poll that never answers', never, 10],
    ['a long pause between polls', () => false, 60000],
  ]) {
    const stop = later(50, () => { throw Object.assign(new Error('the program ended with signal SIGSEGV'), { fatal: true }); });
    // Far longer than a stop takes, far shorter than a poll's bound.
    const ended = await Promise.race([
      waitUntil(what, poll, { interval, stop }).then(() => 'answered', (err) => err.message),
      // Unreferenced: it must not keep the file alive once the wait has ended.
      new Promise((resolve) => setTimeout(resolve, 10000, 'still waiting 10 s after the stop').unref()),
    ]);
    assert.match(ended, /ended with signal SIGSEGV/, what);
  }
  // A stop that never comes changes nothing.
  assert.equal(await waitUntil('a value', () => 7, { stop: never() }), 7);
});

test('a clean-up in a test never throws: its failure is added to the test\'s own, or fails a passing test', async () => {
  beginTest();
  const hung = await cleanUp('closing a page that hangs', never, { bound: 50 });
  const failed = await cleanUp('stopping a server', () => Promise.reject(new Error('EBUSY')));
  assert.match(hung.message, /closing a page that hangs did not finish within 0.05 s/);
  assert.equal(failed.message, 'EBUSY');
  const own = new Error('timed out waiting for the call');
  const firstLine = own.stack.split('\n')[0];
  endTest({ error: { cause: own } });
  assert.match(own.message, /^timed out waiting for the call\n  and the clean-up after it failed: closing a page that hangs did not finish within 0.05 s\n  and the clean-up after it failed: stopping a server: EBUSY$/);
  assert.ok(own.stack.startsWith(firstLine + '\n  and the clean-up after it failed: closing'), own.stack);
  assert.match(own.stack, /\n\s+at /, 'the stack is still there');

  beginTest();
  await cleanUp('closing a page', () => Promise.reject(new Error('Target closed')));
  assert.throws(() => endTest({ error: null }), /^Error: the clean-up after the test failed: closing a page: Target closed$/);

  beginTest();
  assert.equal(await cleanUp('closing a page', () => 'closed'), null);
  endTest({ error: null });
});

test('a clean-up outside a test throws, bounded', async () => {
  await assert.rejects(cleanUp('stopping the relay', never, { bound: 50 }), /^Error: stopping the relay did not finish within 0.05 s$/);
  await assert.rejects(cleanUp('stopping the relay', () => Promise.reject(new Error('ESRCH'))), /^Error: stopping the relay: ESRCH$/);
});

test('a wait whose polls answered ends with their answer, though its last poll was cut short', async () => {
  // Each poll takes longer than the time left when the last one starts.
  const slowFalse = () => new Promise((resolve) => setTimeout(resolve, 60, false));
  const slowError = () => new Promise((_, reject) => setTimeout(reject, 60, new Error('not there yet')));
  for (const [poll, word] of [[slowFalse, /\(last: false\); 0 of \d+ polls hung$/], [slowError, /: not there yet; 0 of \d+ polls hung$/]]) {
    const err = await waitUntil('the call', poll, { timeout: 250, interval: 10 }).then(() => null, (e) => e);
    assert.match(err.message, /^timed out waiting for the call \(250 ms\)/);
    assert.match(err.message, word);
    assert.doesNotMatch(err.message, /gave no answer/);
  }
  // A wait whose only poll never answered says so.
  const err = await waitUntil('the call', never, { timeout: 100 }).then(() => null, (e) => e);
  assert.match(err.message, /: a poll for the call gave no answer within 0.1 s; 0 of 1 polls hung$/);
});

test('a wait given several stops ends with the first that rejects', async () => {
  const fine = Promise.resolve('a stop that settles well stops nothing');
  const relay = later(30, () => { throw new Error('turnserver ended with signal SIGKILL'); });
  const program = later(500, () => { throw new Error('the program ended'); });
  program.catch(() => {});
  await assert.rejects(waitUntil('the call', () => false, { interval: 10, stop: [fine, relay, program] }), /^Error: turnserver ended with signal SIGKILL$/);
});

test('one end that stops many waits and a clean-up is said once in each failure', async () => {
  const relayEnd = Object.assign(new Error('turnserver ended with signal SIGKILL'), { fatal: true });
  const ended = Promise.reject(relayEnd);
  ended.catch(() => {});
  const [first, second] = await Promise.all([1, 2].map(() => waitUntil('the call', () => false, { stop: ended }).catch((e) => e)));
  assert.notEqual(first, second);
  beginTest();
  await cleanUp('the relay', () => ended);
  endTest({ error: { cause: first } });
  assert.equal(first.message, 'turnserver ended with signal SIGKILL');
  assert.equal(second.message, 'turnserver ended with signal SIGKILL');
  assert.equal(relayEnd.message, 'turnserver ended with signal SIGKILL');
  assert.equal(first.fatal, true);
});
