// The real program in a real window: its geometry, its icon, closing it, and
// how start-up failures end the process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startDisplay, waitFor, windowGeometry, windowId, x, sleep } from './lib.mjs';

const TITLE = 'Tovrel Voice';
let screen;

before(async () => {
  screen = await startDisplay();
});
after(async () => {
  await screen?.stop();
});

async function waitForWindow(display) {
  return waitFor('the main window', async () => {
    const list = await x(display, 'wmctrl', ['-l']);
    return list.split('\n').some((l) => l.endsWith(` ${TITLE}`));
  }, { deadline: true });
}

test('the main window opens centred at 1180x760, holds its minimum size, and closes with 0', async () => {
  // Arguments on the command line are accepted and ignored.
  const app = await launch({ display: screen.display, args: ['--unknown-switch', 'some-file'] });
  try {
    await waitForWindow(screen.display);
    const g = await windowGeometry(screen.display, TITLE);
    assert.equal(g.width, 1180);
    assert.equal(g.height, 760);
    // Centred on the 1920x1080 screen; the title bar the window manager adds
    // may shift the client area by its own height.
    assert.ok(Math.abs(g.x + g.width / 2 - 960) <= 2, `x centre ${g.x + g.width / 2}`);
    assert.ok(Math.abs(g.y + g.height / 2 - 540) <= 30, `y centre ${g.y + g.height / 2}`);

    const id = await windowId(screen.display, TITLE);
    const hints = await x(screen.display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS']);
    assert.match(hints, /minimum size: 860 by 560/);
    assert.doesNotMatch(hints, /maximum size/);

    await x(screen.display, 'xdotool', ['windowsize', id, '400', '300']);
    await sleep(500);
    const shrunk = await windowGeometry(screen.display, TITLE);
    assert.ok(shrunk.width >= 860 && shrunk.height >= 560, `shrunk to ${shrunk.width}x${shrunk.height}`);

    // The one 16x16 icon the program carries, as the window manager sees it.
    const icon = await x(screen.display, 'xprop', ['-id', id, '_NET_WM_ICON']);
    assert.deepEqual(icon.match(/Icon \((\d+) x (\d+)\)/g), ['Icon (16 x 16)']);

    await x(screen.display, 'wmctrl', ['-c', TITLE]);
    const { code, signal } = await waitFor('the process to end', () => app.exited, { timeout: 15000 });
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.doesNotMatch(app.out.stderr, /failed at|error while running|Failed to setup app/);
  } finally {
    await app.kill();
  }
});

test('without a window system the build fails with 101 and says why', async () => {
  const app = await launch({ env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, debugPort: false });
  const { code } = await waitFor('the process to end', () => app.exited, { timeout: 15000 });
  await app.kill();
  assert.equal(code, 101);
  assert.match(app.out.stderr, /thread 'main' failed at .*main\.cpp:\d+:\d+:\nerror while running tovrel-call: NoDisplay\(/);
});

test('a compiled-in version that does not parse ends start-up with 101 before any window', async () => {
  const app = await launch({ display: screen.display, app: process.env.TOVREL_CALL_BADVERSION, debugPort: false });
  const { code } = await waitFor('the process to end', () => app.exited, { timeout: 15000 });
  await app.kill();
  assert.equal(code, 101);
  assert.match(app.out.stderr, /thread 'create-context' failed at .*main\.cpp:\d+:\d+:\ncalled `Result::unwrap\(\)` on an `Err` value: /);
  assert.match(app.out.stderr, /failed to create the application context/);
  const list = await x(screen.display, 'wmctrl', ['-l']);
  assert.doesNotMatch(list, /Tovrel Voice/);
});

test('a missing web engine shows an error dialog, then ends with 101', async () => {
  const app = await launch({
    display: screen.display,
    env: { QTWEBENGINEPROCESS_PATH: '/nonexistent/QtWebEngineProcess' },
    debugPort: false,
  });
  try {
    await waitFor('the error dialog', async () => (await x(screen.display, 'wmctrl', ['-l'])).includes(' Error'), { deadline: true });
    // Press OK the way a user would: focus the dialog, then Return. The dialog
    // may still be settling on the screen, so try again until the process ends.
    let ended = false;
    app.exited.then(() => (ended = true));
    for (let i = 0; i < 20 && !ended; i++) {
      try {
        const id = await windowId(screen.display, 'Error');
        await x(screen.display, 'xdotool', ['windowactivate', '--sync', id]);
        await x(screen.display, 'xdotool', ['key', 'Return']);
      } catch {
        // not mapped yet, or already gone
      }
      await sleep(500);
    }
    const { code } = await waitFor('the process to end', () => app.exited, { timeout: 15000 });
    assert.equal(code, 101);
    assert.match(app.out.stderr, /Failed to setup app: WebEngineNotFound\(/);
  } finally {
    await app.kill();
  }
});

test('two starts give two independent windows', async () => {
  const a = await launch({ display: screen.display, debugPort: false });
  const b = await launch({ display: screen.display, debugPort: false });
  try {
    await waitFor('two windows', async () => {
      const list = await x(screen.display, 'wmctrl', ['-l']);
      return list.split('\n').filter((l) => l.endsWith(` ${TITLE}`)).length === 2;
    }, { deadline: true });
  } finally {
    await a.kill();
    await b.kill();
  }
});
