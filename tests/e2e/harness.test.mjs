// The end-to-end helpers themselves: a program that ends is named at once with
// how it ended, by the waits and the protocol calls given it, and kill() ends
// everything a program started, so nothing left behind keeps a test file alive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connectPage, launch, startDisplay, tempDir, useCleanUps, waitFor } from './lib.mjs';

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

// Whether a process runs (a zombie waiting for its parent does not).
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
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
  for (const pid of [app.proc.pid, ...pids]) assert.equal(alive(pid), false, `pid ${pid} still runs`);
});
