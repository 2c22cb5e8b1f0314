// The end-to-end helpers themselves: a program that ends is named at once with
// how it ended, by the waits and the protocol calls given it, and so are a
// display and a relay that end; kill() ends everything a program started, and a
// test file stopped by a signal takes all it started with it, folders included,
// so nothing left behind keeps a test file alive or fills the disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTurnServer } from '../fixtures/turn-server.mjs';
import { bounded, waitUntil } from '../support/deadline.mjs';
import { CLEANUP_BOUND_MS, processRuns } from '../support/cleanup.mjs';
import { connectPage, groupMembers, launch, startDisplay, tempDir, useCleanUps, waitFor, windowId } from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));

let screen;
const dir = tempDir('tovrel-stand-ins-');
useCleanUps();

before(async () => {
  screen = await startDisplay();
});
after(async () => {
  await screen?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// A stand-in for the program: a shell script.
function standIn(name, body) {
  const file = join(dir, name);
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, 0o755);
  return file;
}

// Settles after ms with the note that something was still pending.
function late(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms, { status: `still pending ${ms / 1000} s after the kill` }).unref());
}

test('a program that ends at start is named with its signal or exit code and its last words', async () => {
  for (const [name, body, ended] of [
    ['crashes', 'echo "about to crash" >&2; sleep 1; kill -SEGV $$', /ended with signal SIGSEGV\. The last lines of its error output:\nabout to crash$/],
    ['exits', 'echo "cannot go on" >&2; exit 3', /ended with exit code 3\. The last lines of its error output:\ncannot go on$/],
  ]) {
    const app = await launch({ display: screen.display, app: standIn(name, body) });
    try {
      await assert.rejects(connectPage(app), (err) => {
        assert.match(err.message, new RegExp(`^${name} \\(pid ${app.proc.pid} on ${screen.display}\\) `), name);
        assert.match(err.message, ended, name);
        return true;
      });
      // A wait on the program's window likewise, also once it has ended.
      await assert.rejects(waitFor('its window', () => false, { program: app }), ended, name);
    } finally {
      await app.kill();
    }
  }
});

test('a protocol call in flight and a wait on the window end when the program is killed, naming it', async () => {
  const app = await launch({ display: screen.display });
  try {
    const page = await connectPage(app);
    await waitFor('the page script', () => page.evaluate(`document.readyState === 'complete' && typeof els === 'object'`));
    const call = page.evaluate('new Promise(() => {})');
    const wait = waitFor('a window that never comes', () => false, { program: app });
    process.kill(app.proc.pid, 'SIGKILL');
    const named = new RegExp(`^tovrel-call \\(pid ${app.proc.pid} on ${screen.display}\\) ended with signal SIGKILL\\.`);
    // Far longer than the end takes to be seen, shorter than a question's bound.
    for (const settled of [call, wait]) {
      const ended = await Promise.race([settled.then(() => ({ status: 'answered' }), (reason) => ({ status: 'rejected', reason })), late(10000)]);
      assert.equal(ended.status, 'rejected');
      assert.match(ended.reason.message, named);
    }
    // What it had started is not its test's to wait for.
    await app.kill();
    assert.deepEqual((await app.exited).signal, 'SIGKILL');
  } finally {
    await app.kill();
  }
});

test('kill() ends what the program started, in its process group or not', async () => {
  // One child holds the program's output pipes; another has left its group.
  const app = await launch({
    app: standIn('starts-children', 'sleep 1000 & echo "child $!" >&2; setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo "stray $!" >&2; exec sleep 1000'),
    debugPort: false,
  });
  const pids = await waitFor('the children', () => {
    const m = /child (\d+)\nstray (\d+)/.exec(app.out.stderr);
    return m && m.slice(1).map(Number);
  }, { program: app });
  await app.kill();
  for (const pid of [app.proc.pid, ...pids]) assert.equal(processRuns(pid), false, `pid ${pid} still runs`);
});

// How a promise settled within ms, for a race against a sentinel.
function settledWithin(promise, ms) {
  return Promise.race([promise.then(() => ({ status: 'answered' }), (reason) => ({ status: 'rejected', reason })), late(ms)]);
}

test('a display that ends is named before the program on it, and takes no program after', async () => {
  // [what is killed, its pid, how the display's end reads]: a window manager
  // that ends takes the display with it too, as far as a test can tell.
  for (const [killed, pidOf, who] of [
    ['Xvfb', (d) => d.pids.xvfb, 'the display'],
    ['openbox', (d) => d.pids.wm, 'the window manager of the display'],
  ]) {
    const own = await startDisplay();
    const app = await launch({ display: own.display });
    try {
      await waitFor('its window', () => windowId(own.display, 'Tovrel Voice'), { program: app });
      const wait = waitFor('a call that never comes', () => false, { program: app });
      process.kill(pidOf(own), 'SIGKILL');
      const end = `${who} ${own.display} ended: ${killed} \\(pid ${pidOf(own)}\\) ended with signal SIGKILL`;
      const named = new RegExp(`^${end}[^]*; then tovrel-call \\(pid ${app.proc.pid} on ${own.display}\\) (ended with|still runs)`);
      for (const settled of [wait, app.failed]) {
        const ended = await settledWithin(settled, 10000);
        assert.equal(ended.status, 'rejected', killed);
        assert.match(ended.reason.message, named, killed);
      }
      const refused = await settledWithin(launch({ display: own.display }), 10000);
      assert.equal(refused.status, 'rejected', killed);
      assert.match(refused.reason.message, new RegExp(`^tovrel-call was not started: ${end}`), killed);
    } finally {
      await app.kill();
      await own.stop();
    }
  }
});

test('a relay that ends is named at once by a wait on it, by its check and by its stop', async () => {
  const relay = await startTurnServer({ port: 0 });
  try {
    const wait = waitUntil('a call through the relay', () => false, { stop: relay.failed });
    process.kill(relay.pid, 'SIGKILL');
    const named = new RegExp(`^turnserver \\(pid ${relay.pid}, 127\\.0\\.0\\.1:${relay.port}\\) ended with signal SIGKILL\\. The last lines of its log:\n`);
    const ended = await settledWithin(wait, 10000);
    assert.equal(ended.status, 'rejected');
    assert.match(ended.reason.message, named);
    await assert.rejects(relay.check(), (err) => named.test(err.message));
  } finally {
    await assert.rejects(relay.stop(), /ended with signal SIGKILL/);
  }
});

test('a test file stopped by a signal leaves no process and no folder behind', async () => {
  const state = join(dir, 'stopped-run.json');
  const runner = spawn(process.execPath, ['--test', '--test-concurrency=1', join(here, 'stopped-run.mjs')], {
    // As a runner of its own, not as a part of this file's run.
    env: { ...process.env, NODE_TEST_CONTEXT: undefined, TOVREL_STOPPED_RUN_STATE: state },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let said = '';
  for (const stream of [runner.stdout, runner.stderr]) stream.on('data', (d) => { said = (said + d).slice(-3000); });
  const exited = new Promise((resolve) => runner.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    const up = await waitUntil('the stopped run to be up', () => existsSync(state) && JSON.parse(readFileSync(state, 'utf8')), {
      stop: exited.then((how) => { throw new Error(`the run ended first (${JSON.stringify(how)}): ${said}`); }),
    });
    runner.kill('SIGTERM');
    await bounded(() => exited, 30000, `the stopped run did not end within 30 s of its SIGTERM: ${said}`);
    // A process killed a moment ago may still be on its way out; one still there
    // after a clean-up's bound, as a program's own end has, was not killed.
    const left = () => [...up.pids.filter(processRuns), ...groupMembers(up.group)];
    await waitUntil('the stopped run\'s processes to be gone', () => left().length === 0, { timeout: CLEANUP_BOUND_MS })
      .catch(() => assert.fail(`still running: ${[...new Set(left())].join(', ')}`));
    for (const folder of up.folders) assert.equal(existsSync(folder), false, `${folder} is still there`);
    const lock = `/tmp/.X${up.display.slice(1)}-lock`;
    assert.ok(!existsSync(lock) || Number(readFileSync(lock, 'utf8').trim()) !== up.pids[1], `${lock} is still there`);
  } finally {
    runner.kill('SIGKILL');
  }
});
