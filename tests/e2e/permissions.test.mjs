// Who may capture what: the embedded page gets the microphone, and the screen
// only after the user says yes in the shell's own question; any other page gets
// nothing. Runs without Chromium's fake permission UI so the shell decides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connectPage, launch, startDisplay, useCleanUps, waitFor, x, sleep } from './lib.mjs';

const TITLE = 'Tovrel Voice';
const FLAGS = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' };
let screen;
useCleanUps();

before(async () => {
  screen = await startDisplay();
});
after(async () => {
  await screen?.stop();
});

async function windowsTitled(title) {
  const out = await x(screen.display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => '');
  return out.trim().split('\n').filter(Boolean);
}

// Answers the shell's question (the second window with the program's title).
async function answerQuestion(app, mainId, key) {
  const dialog = await waitFor('the question', async () => (await windowsTitled(TITLE)).find((id) => id !== mainId), { program: app });
  await x(screen.display, 'xdotool', ['windowactivate', '--sync', dialog]);
  await sleep(200);
  await x(screen.display, 'xdotool', ['key', key]);
}

const share = `navigator.mediaDevices.getDisplayMedia({ video: true, audio: false })
  .then(s => { const n = s.getVideoTracks().length; s.getTracks().forEach(t => t.stop()); return 'granted:' + n; },
        e => 'refused:' + e.name)`;

test('the embedded page: microphone granted, screen only on yes', async () => {
  const app = await launch({ display: screen.display, env: FLAGS });
  try {
    const page = await connectPage(app);
    const [mainId] = await waitFor('the main window', async () => {
      const ids = await windowsTitled(TITLE);
      return ids.length === 1 && ids;
    }, { deadline: true, program: app });
    const mic = await page.evaluate(`navigator.mediaDevices.getUserMedia({ audio: true })
      .then(s => { const n = s.getAudioTracks().length; s.getTracks().forEach(t => t.stop()); return n; }, e => e.name)`);
    assert.equal(mic, 1);

    // "No" is the default and the escape button: only the user's own "Yes"
    // (its key, y) shares the screen.
    for (const [key, expected] of [
      ['Return', 'refused:NotAllowedError'],
      ['Escape', 'refused:NotAllowedError'],
      ['y', 'granted:1'],
    ]) {
      await page.evaluate(`window.__share = ${share}; true`);
      await answerQuestion(app, mainId, key);
      assert.equal(await page.evaluate('window.__share'), expected, key);
    }
    page.close();
  } finally {
    await app.kill();
  }
});

test('a page of another origin gets no capture and no question', async () => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const app = await launch({ display: screen.display, env: FLAGS });
  try {
    const page = await connectPage(app);
    const url = `http://127.0.0.1:${server.address().port}/`;
    await page.send('Page.navigate', { url });
    page.close();
    const remote = await connectPage(app, { urlPrefix: url });
    await waitFor('the other page', () => remote.evaluate(`document.title === 'elsewhere'`));
    const mic = await remote.evaluate(`navigator.mediaDevices.getUserMedia({ audio: true }).then(() => 'granted', e => e.name)`);
    assert.equal(mic, 'NotAllowedError');
    assert.equal(await remote.evaluate(share), 'refused:NotAllowedError');
    assert.equal((await windowsTitled(TITLE)).length, 1);
    remote.close();
  } finally {
    await app.kill();
    server.close();
  }
});
