// The real program in a real window: its geometry, its icon, closing it, and
// how start-up failures end the process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { connectPage, descendants, frameGeometry, launch, startDisplay, useCleanUps, waitFor, windowGeometry, windowId, workArea, x, sleep } from './lib.mjs';

const TITLE = 'Tovrel Voice';
let screen;
useCleanUps();

before(async () => {
  screen = await startDisplay();
});
after(async () => {
  await screen?.stop();
});

async function waitForWindow(display, app) {
  return waitFor('the main window', async () => {
    const list = await x(display, 'wmctrl', ['-l']);
    return list.split('\n').some((l) => l.endsWith(` ${TITLE}`));
  }, { deadline: true, program: app });
}

test('the main window opens centred at 1180x760, holds its minimum size, and closes with 0', async () => {
  // Arguments on the command line are accepted and ignored.
  const app = await launch({ display: screen.display, args: ['--unknown-switch', 'some-file'] });
  try {
    await waitForWindow(screen.display, app);
    const id = await windowId(screen.display, TITLE);
    // Centred with the window manager's frame on the screen's available area,
    // once the manager has said how large its frame is.
    const area = await workArea(screen.display);
    const frame = await waitFor('the window centred with its frame', async () => {
      const f = await frameGeometry(screen.display, TITLE);
      const off = [f.x + f.width / 2 - (area.x + area.width / 2), f.y + f.height / 2 - (area.y + area.height / 2)];
      return f.top > 0 && Math.abs(off[0]) <= 2 && Math.abs(off[1]) <= 2 && f;
    }, { program: app }).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await frameGeometry(screen.display, TITLE))}`));
    assert.equal(frame.client.width, 1180);
    assert.equal(frame.client.height, 760);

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
    const { code, signal } = await waitFor('the process to end', () => app.exited);
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.doesNotMatch(app.out.stderr, /failed at|error while running|Failed to setup app/);
  } finally {
    await app.kill();
  }
});

test('with zoom hotkeys off the page keeps zoom 1 under ctrl+wheel and ctrl+plus/minus/0, and a pinch magnifies', async () => {
  const app = await launch({ display: screen.display });
  try {
    const page = await connectPage(app);
    await waitFor('the page script', () => page.evaluate(`document.readyState === 'complete' && typeof els === 'object'`));
    const id = await windowId(screen.display, TITLE);
    await x(screen.display, 'xdotool', ['windowactivate', '--sync', id]);
    await x(screen.display, 'xdotool', ['mousemove', '--window', id, '600', '300']);
    // What the page has seen of the plain events that close each step: input
    // is handled in order, so once the page has the marker, the step before it
    // has had its effect.
    await page.evaluate(`(() => {
      window.__marks = { wheel: 0, key: 0, touch: 0, moves: 0, prevented: 0 };
      addEventListener('wheel', (e) => { if (!e.ctrlKey) __marks.wheel++; });
      addEventListener('keydown', (e) => { if (e.key === 'Shift') __marks.key++; });
      addEventListener('touchmove', (e) => { __marks.moves++; if (e.defaultPrevented) __marks.prevented++; });
      addEventListener('touchend', () => __marks.touch++);
    })()`);
    const zoom = `[devicePixelRatio, visualViewport.scale, innerWidth]`;
    const marked = (kind, n) => waitFor(`the ${kind} marker`, () => page.evaluate(`__marks.${kind} >= ${n}`));
    const ctrlWheel = (button) => ['keydown', 'ctrl', 'click', button, 'click', button, 'click', button, 'keyup', 'ctrl'];
    const steps = [
      ['ctrl+wheel up', ctrlWheel('4'), 'wheel'],
      ['ctrl+wheel down', ctrlWheel('5'), 'wheel'],
      ['ctrl+plus', ['key', 'ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add'], 'key'],
      ['ctrl+minus', ['key', 'ctrl+minus', 'ctrl+KP_Subtract'], 'key'],
      ['ctrl+0', ['key', 'ctrl+plus', 'ctrl+0'], 'key'],
    ];
    let wheels = 0;
    let keys = 0;
    for (const [what, args, marker] of steps) {
      await x(screen.display, 'xdotool', args);
      if (marker === 'wheel') {
        await x(screen.display, 'xdotool', ['click', '5']);
        await marked('wheel', ++wheels);
      } else {
        await x(screen.display, 'xdotool', ['key', 'shift']);
        await marked('key', ++keys);
      }
      assert.deepEqual(await page.evaluate(zoom), [1, 1, 1180], what);
    }

    // A touchscreen's pinch, two fingers spreading (the X tools have no touch),
    // is no hotkey: nothing of the window's cancels it, and the engine
    // magnifies the visual viewport while the layout keeps its width.
    const fingers = (d) => [
      { x: 600 - d, y: 300, id: 1 },
      { x: 600 + d, y: 300, id: 2 },
    ];
    await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(20) });
    for (let d = 30; d <= 200; d += 10) await page.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) });
    await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await marked('touch', 1);
    assert.deepEqual(await page.evaluate(`[__marks.moves > 0, __marks.prevented]`), [true, 0], 'pinch moves cancelled');
    const pinched = await waitFor('the pinch to magnify', async () => {
      const [ratio, scale, width] = await page.evaluate(zoom);
      return scale > 1 && [ratio, scale, width];
    }).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await page.evaluate(zoom))}`));
    assert.deepEqual([pinched[0], pinched[2]], [1, 1180], 'pinch');
    page.close();
  } finally {
    await app.kill();
  }
});

test('without a reachable window system the build fails with 101 and says why, unless offscreen was asked for', async () => {
  // A display number nobody serves, in this namespace or on the shared socket folder.
  let free = 5000;
  while (existsSync(`/tmp/.X11-unix/X${free}`)) free++;
  const none = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
  for (const [what, env, starts = false] of [
    ['no DISPLAY', none],
    ['a DISPLAY with no server', { DISPLAY: `:${free}`, WAYLAND_DISPLAY: undefined }],
    ['only WAYLAND_DISPLAY', { DISPLAY: undefined, WAYLAND_DISPLAY: `wayland-${free}` }],
    // Qt takes a platform's name before its options, and in any case; a user
    // who names offscreen gets it, also after one that cannot start.
    ['offscreen with options', { ...none, QT_QPA_PLATFORM: 'offscreen:x' }, true],
    ['xcb, then OFFSCREEN with options', { ...none, QT_QPA_PLATFORM: 'xcb;OFFSCREEN:x=1' }, true],
  ]) {
    if (starts) {
      const app = await launch({ env });
      try {
        // Fails at once when the process ends instead of showing its page.
        const shown = await waitFor(`the page or the end of the process (${what})`, async () => {
          if (app.proc.exitCode !== null || app.proc.signalCode !== null) return 'ended';
          const list = await (await fetch(`http://127.0.0.1:${app.port}/json/list`)).json();
          return list.some((t) => t.type === 'page' && t.url.startsWith('tovrel://voice.localhost/')) && 'shown';
        }, { deadline: true });
        assert.equal(shown, 'shown', `${what}: ended with ${app.proc.exitCode}: ${app.out.stderr}`);
        const page = await connectPage(app);
        await waitFor(`the page script (${what})`, () => page.evaluate(`document.readyState === 'complete' && typeof els === 'object'`));
        page.close();
        assert.equal(app.proc.exitCode, null, `${what}: ${app.out.stderr}`);
        assert.doesNotMatch(app.out.stderr, /NoDisplay|no window system/, what);
      } finally {
        await app.kill();
      }
      continue;
    }
    const app = await launch({ env, debugPort: false });
    const { code, signal } = await waitFor('the process to end', () => app.exited);
    await app.kill();
    assert.equal(signal, null, `${what}: ${app.out.stderr}`);
    assert.equal(code, 101, what);
    assert.match(app.out.stderr, /thread 'main' failed at .*main\.cpp:\d+:\d+:\nerror while running tovrel-call: NoDisplay\(/, what);
    assert.doesNotMatch(app.out.stderr, /no Qt platform plugin could be initialized/, what);
  }
});

test('the engine takes its start options, and none from the command line', async () => {
  const app = await launch({
    display: screen.display,
    debugPort: false,
    // Qt prints the engine's own list of switches at its start.
    env: { QT_LOGGING_RULES: 'qt.webenginecontext.info=true' },
    args: ['--webEngineArgs', '--user-agent=from-the-command-line', '--autoplay-policy=user-gesture-required'],
  });
  try {
    await waitForWindow(screen.display, app);
    const params = await waitFor('the engine\'s init parameters', () => {
      const m = /Init Parameters:\n((?:\s+\*.*\n)+)/.exec(app.out.stderr);
      return m && Object.fromEntries(m[1].trim().split('\n').map((l) => l.replace(/^\s*\*\s*/, '').trim().split(/\s+/)));
    }, { program: app });
    assert.equal(params['autoplay-policy'], 'no-user-gesture-required');
    const disabled = (list) => new Set(list.split(','));
    for (const feature of ['msWebOOUI', 'msPdfOOUI', 'msSmartScreenProtection']) {
      assert.ok(disabled(params['disable-features']).has(feature), `${feature} in ${params['disable-features']}`);
    }
    assert.equal(params['user-agent'], undefined);

    // The engine hands the features on to the processes it starts.
    const helpers = await waitFor('a helper process of the engine', async () => {
      const found = (await descendants(app.proc.pid)).filter((p) => p.argv.includes('--type=utility'));
      return found.length && found;
    }, { program: app });
    for (const { argv } of helpers) {
      const flag = argv.find((a) => a.startsWith('--disable-features='));
      assert.ok(flag, argv.join(' '));
      for (const feature of ['msWebOOUI', 'msPdfOOUI', 'msSmartScreenProtection']) {
        assert.ok(disabled(flag.slice('--disable-features='.length)).has(feature), flag);
      }
    }
  } finally {
    await app.kill();
  }
});

test('a compiled-in version that does not parse ends start-up with 101 before any window', async () => {
  const app = await launch({ display: screen.display, app: process.env.TOVREL_CALL_BADVERSION, debugPort: false });
  const { code } = await waitFor('the process to end', () => app.exited);
  await app.kill();
  assert.equal(code, 101);
  assert.match(app.out.stderr, /thread 'create-context' failed at .*main\.cpp:\d+:\d+:\nexpected a success, met an error: /);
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
    await waitFor('the error dialog', async () => (await x(screen.display, 'wmctrl', ['-l'])).includes(' Error'), { deadline: true, program: app });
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
    const { code } = await waitFor('the process to end', () => app.exited);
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
    }, { deadline: true, program: [a, b] });
  } finally {
    await a.kill();
    await b.kill();
  }
});
