// Two instances of the real program, each on its own X display with its own HOME,
// meet through the signalling fixture on 127.0.0.1:443 (the build's SIGNAL_HOST is
// "localhost") and a real relay on 127.0.0.1:3478, with fake media devices: the
// call connects, the latency label shows the call's round-trip time, chat lines
// cross both ways, and a share from one shows on the other; on a network where
// only the relay can carry it, the call goes through the relay. Screenshots of
// both windows go to tests/e2e/out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startSignalServer } from '../fixtures/signal-server.mjs';
import { relayOnlyNetwork, SELECTED_PAIR_TYPES, startTurnServer } from '../fixtures/turn-server.mjs';
import { cleanUp, connectPage, endEveryWaitOn, launch, sleep, startDisplay, stopInTurn, untilDeadline, useCleanUps, waitFor, windowGeometry, windowId, x } from './lib.mjs';

const TITLE = 'Tovrel Voice';
const OUT = join(process.cwd(), 'tests', 'e2e', 'out');
const FLAGS = '--ignore-certificate-errors --use-fake-device-for-media-stream --use-fake-ui-for-media-stream';

if (process.env.TOVREL_SIGNAL_HOST !== 'localhost') {
  throw new Error('the call test needs a build with SIGNAL_HOST=localhost');
}

let signal;
let relay;
const screens = [];
useCleanUps();

// Another run on this machine may hold the port for a while (where the file runs
// without a namespace of its own): tried again until the file's deadline.
async function startFixture(turn) {
  for (;;) {
    try {
      return await startSignalServer({ port: 443, names: ['localhost'], turn });
    } catch (err) {
      if (err.code !== 'EADDRINUSE') throw err;
      if (untilDeadline() <= 2000) throw new Error(`the fixture's port 443 stayed in use until the test file's deadline: ${err.message}`);
      await sleep(1000);
    }
  }
}

before(async () => {
  mkdirSync(OUT, { recursive: true });
  relay = await startTurnServer();
  // Every call of the file goes through the relay's answers: its end ends every wait.
  endEveryWaitOn(relay.failed);
  signal = await startFixture(relay.turn);
  screens.push(await startDisplay(), await startDisplay());
});
after(async () => {
  await stopInTurn([
    ...screens.map((s) => [`stopping the display ${s.display}`, () => s.stop()]),
    ['closing the signal server', () => signal?.close()],
    ['stopping the relay', () => relay?.stop()],
  ]);
});

// The display of the nth participant; one that ended since the last test is
// replaced by a fresh one (its end has failed the test it ended in).
async function screenFor(n) {
  const dead = screens[n].gone();
  if (dead) {
    console.error(`# ${dead.message}; starting another for the next program`);
    await cleanUp(`stopping what is left of the display ${screens[n].display}`, () => screens[n].stop());
    screens[n] = await startDisplay();
  }
  return screens[n];
}

// One participant: the program on its own display, and its page. A program
// whose page or window does not come is ended before the error goes on.
async function participant(n, username) {
  const screen = await screenFor(n);
  const app = await launch({
    display: screen.display,
    env: { USERNAME: username, QTWEBENGINE_CHROMIUM_FLAGS: FLAGS },
  });
  let page;
  try {
    page = await connectPage(app);
    await waitFor('the page script', () => page.evaluate(`document.readyState === 'complete' && typeof els === 'object'`));
    const win = await waitFor('the window', () => windowId(screen.display, TITLE), { program: app });
    return { app, page, screen, win, username };
  } catch (err) {
    page?.close();
    await app.kill();
    throw err;
  }
}

// A click as a user makes it: the pointer moved onto the element's centre.
async function click(p, id) {
  const box = await p.page.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  const geo = await windowGeometry(p.screen.display, TITLE);
  await x(p.screen.display, 'xdotool', ['mousemove', '--sync', String(Math.round(geo.x + box.x)), String(Math.round(geo.y + box.y)), 'click', '1'], { program: p.app });
}

async function typeLine(p, text) {
  if (await p.page.evaluate(`els.chatPanel.classList.contains('hidden')`)) await click(p, 'chatBtn');
  await waitFor('the chat input focused', () => p.page.evaluate(`document.activeElement === els.chatInput`), { program: p.app });
  await x(p.screen.display, 'xdotool', ['type', '--delay', '20', text], { program: p.app });
  await x(p.screen.display, 'xdotool', ['key', 'Return'], { program: p.app });
}

const lines = (p) => p.page.evaluate(`[...els.chatMessages.children].map((l) => [l.className, l.firstChild.textContent,
  l.querySelector('.msgMeta') ? l.querySelector('.msgMeta').textContent : null])`);

// The first program joins alone, then the second: both wait for the call. The
// participants go to `opened` as they start, for the caller to stop them.
async function meet(opened) {
  const a = await participant(0, 'Аня');
  opened.push(a);
  await waitFor('the first joined', () => a.page.evaluate(`wsOpen && iceServers !== null`), { program: a.app });
  const b = await participant(1, 'Боря');
  opened.push(b);
  const connected = `!!pc && pc.connectionState === 'connected' && !!dataChannel && dataChannel.readyState === 'open'`;
  // What each waits for needs the other too: a wait ends as soon as either program ends.
  for (const p of [a, b]) await waitFor(`${p.username}: the call connected`, () => p.page.evaluate(connected), { program: [a.app, b.app] });
  assert.deepEqual([await a.page.evaluate('polite'), await b.page.evaluate('polite')], [false, true]);
  return [a, b];
}

// Ends the test's programs; a relay that ended during the test fails it here at
// the latest.
async function stop(opened) {
  for (const p of opened) {
    p.page.close();
    await p.app.kill();
  }
  await cleanUp('the relay', () => relay.check());
}

test('two programs hold a call: latency, chat both ways, a share', async () => {
  const opened = [];
  try {
    const [a, b] = await meet(opened);
    const apps = [a.app, b.app];

    // Each plays the other's voice, and its latency label shows the call's round-trip time.
    for (const p of [a, b]) {
      await waitFor(`${p.username}: the other's voice`, () => p.page.evaluate(
        `!!els.remoteVideo.srcObject && els.remoteVideo.srcObject.getAudioTracks().length === 1 && !els.remoteVideo.paused`), { program: apps });
      await waitFor(`${p.username}: the call's latency`, async () => {
        const [label, rtt] = await p.page.evaluate(`peerRtt().then((v) => [els.pingLabel.textContent, v])`);
        return typeof rtt === 'number' && /^\d+ мс$/.test(label) && label;
      }, { program: apps });
    }

    // Chat both ways, typed on the keyboard; markup characters stay text.
    const fromA = '<b>hi</b> & <i>x</i>';
    const fromB = 'a < b > c &amp;';
    await typeLine(a, fromA);
    await waitFor('the line at the second', async () => (await lines(b)).some((l) => l[1] === fromA), { program: apps });
    await typeLine(b, fromB);
    await waitFor('the line at the first', async () => (await lines(a)).some((l) => l[1] === fromB), { program: apps });
    const theirs = (await lines(b)).find((l) => l[1] === fromA);
    assert.equal(theirs[0], 'msg');
    assert.match(theirs[2], /^Аня · \d{2}:\d{2}$/);
    assert.match((await lines(a)).find((l) => l[1] === fromA)[2], /^ты · \d{2}:\d{2}$/);
    assert.equal(await b.page.evaluate(`els.chatMessages.querySelectorAll('b, i').length`), 0);

    // The first shares its screen; the second's stage shows it, with the voice still there.
    await click(a, 'shareBtn');
    await waitFor('sharing', () => a.page.evaluate(`sharing && els.localPreview.classList.contains('active')`), { program: apps });
    await waitFor('the screen at the second', () => b.page.evaluate(`!els.remoteVideo.classList.contains('hidden')
      && els.remoteEmpty.classList.contains('hidden') && els.remoteVideo.videoWidth > 0 && !els.remoteVideo.paused
      && els.remoteVideo.srcObject.getAudioTracks().length === 1`), { program: apps });
    const sender = await a.page.evaluate(`(() => { const s = pc.getSenders().find((x) => x.track && x.track.kind === 'video');
      return { maxBitrate: s.getParameters().encodings[0].maxBitrate, hint: s.track.contentHint }; })()`);
    assert.deepEqual(sender, { maxBitrate: 6000000, hint: 'motion' });
    const codec = await waitFor('the screen\'s codec', () => a.page.evaluate(`pc.getStats().then((stats) => {
      let codec = null;
      stats.forEach((r) => { if (r.type === 'outbound-rtp' && r.kind === 'video' && r.codecId) codec = stats.get(r.codecId).mimeType; });
      return codec; })`), { program: apps });
    assert.equal(codec, 'video/H264');

    // Let a few frames arrive, then take both windows as they are.
    await sleep(1500);
    for (const [p, name] of [[a, 'call-first.png'], [b, 'call-second.png']]) {
      await x(p.screen.display, 'import', ['-window', p.win, join(OUT, name)], { program: p.app });
    }
  } finally {
    await stop(opened);
  }
});

test('two programs where only the relay can carry the call: it goes through the relay', async () => {
  const network = await relayOnlyNetwork(relay);
  const opened = [];
  try {
    const [a, b] = await meet(opened);
    const apps = [a.app, b.app];
    const line = 'over the relay';
    await typeLine(a, line);
    await waitFor('the line at the second', async () => (await lines(b)).some((l) => l[1] === line), { program: apps });
    for (const p of [a, b]) {
      const pair = await waitFor(`${p.username}: the selected candidate pair`, () => p.page.evaluate(SELECTED_PAIR_TYPES), { program: apps });
      assert.ok(pair.includes('relay'), `${p.username}: the pair that carries the call: ${pair}`);
    }
  } finally {
    await stop(opened);
    await cleanUp('taking the relay-only rules out', () => network.restore());
  }
});
