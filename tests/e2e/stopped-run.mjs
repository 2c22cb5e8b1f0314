// A test file that is stopped from outside, as a runner stops one (see
// harness.test.mjs): it starts a relay, a signalling fixture, a display and the
// program, writes down what it started and where, and waits to be stopped.
import { test } from 'node:test';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { startSignalServer } from '../fixtures/signal-server.mjs';
import { startTurnServer } from '../fixtures/turn-server.mjs';
import { launch, startDisplay, waitFor, windowId } from './lib.mjs';

test('runs until it is stopped', async () => {
  const relay = await startTurnServer({ port: 0 });
  await startSignalServer({ port: 0 });
  const screen = await startDisplay();
  const app = await launch({ display: screen.display });
  await waitFor('the window', () => windowId(screen.display, 'Tovrel Voice'), { program: app });
  writeFileSync(process.env.TOVREL_STOPPED_RUN_STATE, JSON.stringify({
    pids: [relay.pid, screen.pids.xvfb, screen.pids.wm, app.proc.pid],
    group: app.proc.pid,
    display: screen.display,
    folders: [tmpdir(), app.home],
  }));
  // Until the signal: the children keep this process alive.
  await new Promise(() => {});
});
