// The display name, the device lists, the microphone with its switches and the mute
// button, the speaker choice, the settings panel and the order of the page's start.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';

const rig = useRig();

const KEY = 'tovrelvoice_name';
const stored = (page) => page.evaluate((k) => localStorage.getItem(k), KEY);
const usernameCalls = (page) => page.evaluate(() => window.__fakeHost.calls.filter((c) => c.command === 'get_username'));
const options = (page, id) => page.evaluate((i) => [...document.getElementById(i).options].map((o) => [o.value, o.text]), id);
const chosen = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);
const media = (page) => page.evaluate(() => ({ gum: window.__media.gumCalls, sink: window.__media.sinkCalls }));
const setDevices = (page, devices) => page.evaluate((d) => {
  window.__media.devices = d;
  navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
}, devices);

// Keeps every microphone capture the page gets (window.__captures) and fails the
// next window.__gumFailures requests as a device that has gone away would.
function captureLog() {
  const md = navigator.mediaDevices;
  const gum = md.getUserMedia;
  window.__captures = [];
  window.__gumFailures = 0;
  md.getUserMedia = (constraints) => {
    const asked = gum(constraints);
    if (window.__gumFailures > 0) {
      window.__gumFailures -= 1;
      asked.then((s) => s.getTracks().forEach((t) => t.stop()), () => {});
      return Promise.reject(new DOMException('gone', 'NotFoundError'));
    }
    return asked.then((s) => { window.__captures.push(s); return s; });
  };
}
const DEVICES = [
  { deviceId: 'mic-a', kind: 'audioinput', label: '', groupId: 'g1' },
  { deviceId: 'mic-b', kind: 'audioinput', label: '', groupId: 'g2' },
  { deviceId: 'spk-a', kind: 'audiooutput', label: '', groupId: 'g1' },
];
const liveMics = `window.__captures.flatMap((s) => s.getAudioTracks()).filter((t) => t.readyState === 'live')`;
// A stand-in call whose audio sender carries the page's microphone.
const withSender = (page) => pageValue(page, `pc = new RTCPeerConnection();
  window.__sender = pc.addTrack(micStream.getAudioTracks()[0], micStream); 1`);
const dropSender = (page) => pageValue(page, 'pc.close(); pc = null; 1');
// The one live capture is the page's own and the one the call sends.
const sendsOnlyCapture = (page) => pageValue(page, `(() => {
  const live = ${liveMics};
  return live.length === 1 && live[0] === micStream.getAudioTracks()[0] && window.__sender.track === live[0];
})()`);

async function settled(page) {
  await waitFor(() => pageValue(page, 'wsOpen'), { what: 'joined' });
}

describe('display name', () => {
  // [title, stored value (undefined: none), host answer, field shown, host asked]
  const CASES = [
    ['first run shows the host name', undefined, { username: 'Пётр' }, 'Пётр', true],
    ['a stored name wins', 'Маша', { username: 'Пётр' }, 'Маша', false],
    ['a stored empty name counts as none', '', { username: 'Пётр' }, 'Пётр', true],
    ['a host name longer than the field is shown whole', undefined, { username: 'Александра-Константиновна' }, 'Александра-Константиновна', true],
    ['a failing host call falls back', undefined, { usernameError: 'boom' }, 'аноним', true],
    ['an empty host answer falls back', undefined, { username: '' }, 'аноним', true],
  ];
  for (const [title, value, bridge, shown, asked] of CASES) {
    test(title, async () => {
      const p = await rig.open({ bridge, storage: value === undefined ? undefined : { [KEY]: value } });
      try {
        await settled(p.page);
        assert.equal(await p.page.inputValue('#nameInput'), shown);
        assert.equal(rig.signal.clients.at(-1).name, shown.trim() || 'аноним', 'joined under the shown name');
        const callsMade = await usernameCalls(p.page);
        assert.deepEqual(callsMade, asked ? [{ command: 'get_username', args: {} }] : []);
        assert.equal(await stored(p.page), value === undefined ? null : value, 'nothing stored by the start');
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }

  test('only a committed edit is stored, trimmed; an emptied field stores the empty text', async () => {
    const p = await rig.open({ bridge: { username: 'Пётр' } });
    try {
      await settled(p.page);
      await p.page.click('#settingsBtn');
      await p.page.fill('#nameInput', '  Маша  ');
      assert.equal(await stored(p.page), null, 'typing alone stores nothing');
      await p.page.locator('#nameInput').blur();
      assert.equal(await stored(p.page), 'Маша');

      await p.page.reload();
      await settled(p.page);
      assert.equal(await p.page.inputValue('#nameInput'), 'Маша');
      assert.deepEqual(await usernameCalls(p.page), []);

      await p.page.click('#settingsBtn');
      await p.page.fill('#nameInput', '   ');
      await p.page.press('#nameInput', 'Enter');
      assert.equal(await stored(p.page), '');
      await p.page.reload();
      await settled(p.page);
      assert.equal(await p.page.inputValue('#nameInput'), 'Пётр', 'the host is asked again');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('no bridge: "аноним" and no host call at all', async () => {
    const p = await rig.open({});
    try {
      await settled(p.page);
      assert.equal(await p.page.inputValue('#nameInput'), 'аноним');
      assert.equal(await pageValue(p.page, 'typeof bridgeInvoke'), 'undefined');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});

describe('devices and microphone', () => {
  const MIC_A = { deviceId: 'mic-a', kind: 'audioinput', label: '', groupId: 'g1' };
  const MIC_B = { deviceId: 'mic-b', kind: 'audioinput', label: '', groupId: 'g2' };
  const MIC_C = { deviceId: 'mic-c', kind: 'audioinput', label: 'USB <i>mic</i>', groupId: 'g3' };
  const CAM = { deviceId: 'cam', kind: 'videoinput', label: '', groupId: 'g4' };
  const SPK_A = { deviceId: 'spk-a', kind: 'audiooutput', label: '', groupId: 'g1' };
  const SPK_B = { deviceId: 'spk-b', kind: 'audiooutput', label: '<b>Колонки</b> & co', groupId: 'g5' };
  const SPK_EMPTY = { deviceId: '', kind: 'audiooutput', label: 'Без id', groupId: 'g6' };

  test('lists without labels, labels as text, the choice kept or falling back', async () => {
    const p = await rig.open({ media: { devices: [MIC_A, CAM, MIC_B, SPK_A, SPK_B] } });
    try {
      await settled(p.page);
      assert.deepEqual(await options(p.page, 'micSelect'), [['mic-a', 'Микрофон 1'], ['mic-b', 'Микрофон 2']]);
      assert.deepEqual(await options(p.page, 'speakerSelect'), [['spk-a', 'Динамики 1'], ['spk-b', '<b>Колонки</b> & co']]);
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('#settingsPanel b, #settingsPanel i').length), 0, 'labels never read as markup');
      assert.deepEqual([await chosen(p.page, 'micSelect'), await chosen(p.page, 'speakerSelect')], ['mic-a', 'spk-a']);
      const start = (await media(p.page)).gum;
      assert.equal(start.length, 1);
      // The lists and the first capture are made side by side: the device may or may not be named yet.
      const { deviceId, ...switches } = start[0].audio;
      assert.ok(deviceId === undefined || deviceId.exact === 'mic-a', JSON.stringify(deviceId));
      assert.deepEqual(switches, { noiseSuppression: true, echoCancellation: true, autoGainControl: true });
      assert.equal(start[0].video, undefined, 'audio only');

      // Choosing a microphone opens it anew on that device; the rebuilt list keeps it.
      await p.page.click('#settingsBtn');
      await p.page.selectOption('#micSelect', 'mic-b');
      await waitFor(async () => (await media(p.page)).gum.length === 2, { what: 'the re-open' });
      assert.deepEqual((await media(p.page)).gum[1].audio, { deviceId: { exact: 'mic-b' }, noiseSuppression: true, echoCancellation: true, autoGainControl: true });
      await waitFor(async () => (await pageValue(p.page, 'micStream.getAudioTracks()[0].readyState')) === 'live', { what: 'a live capture' });
      assert.equal(await chosen(p.page, 'micSelect'), 'mic-b');

      // The two switches, each clicked on its label's text.
      await p.page.getByText('Шумодав', { exact: true }).click();
      await waitFor(async () => (await media(p.page)).gum.length === 3, { what: 'noise suppression off' });
      await p.page.getByText('Эхоподавление', { exact: true }).click();
      await waitFor(async () => (await media(p.page)).gum.length === 4, { what: 'echo cancellation off' });
      const { gum } = await media(p.page);
      assert.deepEqual(gum.slice(2).map((c) => c.audio), [
        { deviceId: { exact: 'mic-b' }, noiseSuppression: false, echoCancellation: true, autoGainControl: true },
        { deviceId: { exact: 'mic-b' }, noiseSuppression: false, echoCancellation: false, autoGainControl: true },
      ]);

      // Speakers: the choice goes to the remote video's output.
      await p.page.selectOption('#speakerSelect', 'spk-b');
      await waitFor(async () => (await media(p.page)).sink.length === 1, { what: 'the output set' });
      assert.deepEqual((await media(p.page)).sink, ['spk-b']);

      // A new device in front keeps both choices.
      await setDevices(p.page, [MIC_C, MIC_A, MIC_B, SPK_A, SPK_B]);
      await waitFor(async () => (await options(p.page, 'micSelect')).length === 3, { what: 'lists rebuilt' });
      assert.deepEqual(await options(p.page, 'micSelect'), [['mic-c', 'USB <i>mic</i>'], ['mic-a', 'Микрофон 2'], ['mic-b', 'Микрофон 3']]);
      assert.deepEqual([await chosen(p.page, 'micSelect'), await chosen(p.page, 'speakerSelect')], ['mic-b', 'spk-b']);

      // The chosen devices unplugged: each list falls back to its first entry, and
      // neither the capture nor the output is touched.
      await setDevices(p.page, [MIC_C, MIC_A, SPK_A]);
      await waitFor(async () => (await options(p.page, 'micSelect')).length === 2, { what: 'lists rebuilt' });
      assert.deepEqual([await chosen(p.page, 'micSelect'), await chosen(p.page, 'speakerSelect')], ['mic-c', 'spk-a']);
      assert.deepEqual(await media(p.page), { gum, sink: ['spk-b'] });

      // A speaker entry without a value changes nothing.
      await setDevices(p.page, [MIC_C, SPK_EMPTY, SPK_A]);
      await waitFor(async () => (await options(p.page, 'speakerSelect'))[0][0] === '', { what: 'lists rebuilt' });
      await p.page.selectOption('#speakerSelect', 'spk-a');
      await p.page.selectOption('#speakerSelect', '');
      await waitFor(async () => (await media(p.page)).sink.length === 2, { what: 'the output set again' });
      await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual((await media(p.page)).sink, ['spk-b', 'spk-a']);
      assert.deepEqual(p.pageErrors, []);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('the real fake devices are listed with their labels', async () => {
    const p = await rig.open({});
    try {
      await settled(p.page);
      const mics = await options(p.page, 'micSelect');
      const speakers = await options(p.page, 'speakerSelect');
      assert.ok(mics.length >= 1 && mics.every(([id, text]) => id && text && !/^Микрофон \d/.test(text)), JSON.stringify(mics));
      assert.ok(speakers.length >= 1, JSON.stringify(speakers));
      assert.equal(await pageValue(p.page, 'micStream.getAudioTracks()[0].enabled'), true);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('mute before the capture exists; a later capture starts muted', async () => {
    const p = await rig.open({ media: { devices: [MIC_A, MIC_B, SPK_A], gum: 'hold' } });
    try {
      await waitFor(() => p.page.evaluate(() => window.__media.held.length === 1), { what: 'capture asked for' });
      await p.page.click('#micBtn');
      assert.equal(await p.page.evaluate(() => micBtn.classList.contains('off')), true);
      await p.page.evaluate(() => window.__media.held.shift()());
      await settled(p.page);
      assert.deepEqual(await pageValue(p.page, 'micStream.getAudioTracks().map((t) => t.enabled)'), [false]);

      await p.page.click('#micBtn');
      assert.deepEqual(await pageValue(p.page, '[micStream.getAudioTracks()[0].enabled, micBtn.classList.contains("off")]'), [true, false]);
      await p.page.click('#micBtn');
      assert.deepEqual(await pageValue(p.page, '[micStream.getAudioTracks()[0].enabled, micBtn.classList.contains("off")]'), [false, true]);

      // A re-open while muted keeps the new capture muted and stops the old one.
      const old = await pageValue(p.page, 'window.__oldTrack = micStream.getAudioTracks()[0], 1');
      assert.equal(old, 1);
      await p.page.click('#settingsBtn');
      await p.page.selectOption('#micSelect', 'mic-b');
      await waitFor(() => p.page.evaluate(() => window.__media.held.length === 1), { what: 're-open asked for' });
      assert.equal(await pageValue(p.page, 'window.__oldTrack.readyState'), 'ended', 'the old capture is stopped first');
      await p.page.evaluate(() => window.__media.held.shift()());
      await waitFor(async () => (await pageValue(p.page, 'micStream.getAudioTracks()[0] !== window.__oldTrack')), { what: 'the new capture' });
      assert.deepEqual(await pageValue(p.page, 'micStream.getAudioTracks().map((t) => [t.enabled, t.readyState])'), [[false, 'live']]);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('microphone refused: the page joins, the switches do nothing, mute still toggles', async () => {
    const p = await rig.open({ media: { devices: [MIC_A, MIC_B, SPK_A], gum: 'refuse' } });
    try {
      await settled(p.page);
      assert.equal(await pageValue(p.page, 'micStream'), null);
      await p.page.click('#settingsBtn');
      await p.page.selectOption('#micSelect', 'mic-b');
      await p.page.getByText('Шумодав', { exact: true }).click();
      await new Promise((r) => setTimeout(r, 100));
      assert.equal((await media(p.page)).gum.length, 1, 'not asked again');
      await p.page.click('#micBtn');
      assert.deepEqual(await pageValue(p.page, '[micEnabled, micBtn.classList.contains("off")]'), [false, true]);
      await p.page.click('#micBtn');
      assert.deepEqual(await pageValue(p.page, '[micEnabled, micBtn.classList.contains("off")]'), [true, false]);
      assert.deepEqual(p.pageErrors, []);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('a new microphone track replaces the audio sender, or is added when there is none', async () => {
    const p = await rig.open({ media: { devices: [MIC_A, MIC_B, SPK_A] } });
    try {
      await settled(p.page);
      await p.page.click('#settingsBtn');
      await pageValue(p.page, `pc = new RTCPeerConnection();
        window.__sender = pc.addTrack(micStream.getAudioTracks()[0], micStream);
        window.__oldTrack = micStream.getAudioTracks()[0]; 1`);
      await p.page.selectOption('#micSelect', 'mic-b');
      await waitFor(() => pageValue(p.page, 'window.__sender.track !== window.__oldTrack'), { what: 'track replaced' });
      assert.deepEqual(await pageValue(p.page, `[pc.getSenders().length, window.__sender.track === micStream.getAudioTracks()[0],
        window.__oldTrack.readyState]`), [1, true, 'ended']);

      await pageValue(p.page, 'pc.close(); pc = new RTCPeerConnection(); 1');
      await p.page.selectOption('#micSelect', 'mic-a');
      await waitFor(() => pageValue(p.page, 'pc.getSenders().length === 1'), { what: 'track added' });
      assert.deepEqual(await pageValue(p.page, `[pc.getSenders()[0].track === micStream.getAudioTracks()[0],
        pc.getTransceivers()[0].receiver.track.kind]`), [true, 'audio']);
      await pageValue(p.page, 'pc.close(); pc = null; 1');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});

describe('microphone re-opens and failures', () => {

  // [title, order in which the two pending captures arrive]
  const OVERLAPS = [['in order', [0, 1]], ['the later first', [1, 0]]];
  for (const [title, order] of OVERLAPS) {
    test(`two re-opens in flight leave one live capture, the one the call sends (${title})`, async () => {
      const p = await rig.open({ media: { devices: DEVICES }, init: [[captureLog, null]] });
      try {
        await settled(p.page);
        await withSender(p.page);
        await p.page.evaluate(() => { window.__media.gum = 'hold'; });
        await p.page.click('#settingsBtn');
        await p.page.getByText('Шумодав', { exact: true }).click();
        await p.page.getByText('Шумодав', { exact: true }).click();
        await waitFor(() => p.page.evaluate(() => window.__media.held.length === 2), { what: 'two re-opens pending' });
        await p.page.evaluate((o) => {
          const held = window.__media.held.splice(0);
          for (const i of o) held[i]();
        }, order);
        await waitFor(() => p.page.evaluate(() => window.__captures.length === 3), { what: 'both captures arrived' });
        await waitFor(() => sendsOnlyCapture(p.page), { what: 'one live capture, on the sender' });
        await p.page.click('#micBtn');
        assert.equal(await pageValue(p.page, `${liveMics}.filter((t) => t.enabled).length`), 0, 'mute silences everything');
        await dropSender(p.page);
        assert.deepEqual(p.pageErrors, []);
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }

  // [title, what goes wrong, re-open requests that fail, the state shown after,
  //  what the user does next when it shows off, whether the user muted first]
  const FAILURES = [
    ['a failed re-open is tried once more', 'reopen', 1, 'on'],
    ['a re-open that fails twice shows the microphone off', 'reopen', 2, 'off', 'unmute'],
    ['a capture that ends is opened again', 'ended', 0, 'on'],
    ['a capture that ends and cannot be opened again shows off', 'ended', 1, 'off', 'unmute'],
    ['the chosen device unplugged: its fallback is opened', 'unplugged', 0, 'on'],
    ['shown off after a failure, the microphone chosen next speaks', 'ended', 1, 'off', 'choose'],
    ['muted by the user, the microphone chosen after a failure stays muted', 'ended', 1, 'off', 'choose', true],
  ];
  for (const [title, fault, failures, shown, next, mutedFirst = false] of FAILURES) {
    test(`a silent microphone is never shown on: ${title}`, async () => {
      const p = await rig.open({ media: { devices: DEVICES }, init: [[captureLog, null]] });
      try {
        await settled(p.page);
        await withSender(p.page);
        await p.page.click('#settingsBtn');
        if (mutedFirst) await p.page.click('#micBtn');
        const asked = (await media(p.page)).gum.length;
        await p.page.evaluate((n) => { window.__gumFailures = n; }, failures);
        const endTrack = () => p.page.evaluate(() => {
          const track = micStream.getAudioTracks()[0];
          track.stop();
          track.dispatchEvent(new Event('ended'));
        });
        if (fault === 'reopen') {
          await p.page.selectOption('#micSelect', 'mic-b');
        } else if (fault === 'ended') {
          await endTrack();
        } else {
          await setDevices(p.page, DEVICES.slice(1));
          await waitFor(async () => (await options(p.page, 'micSelect')).length === 1, { what: 'lists rebuilt' });
          await endTrack();
        }
        // One request for a re-open by the user, one more try, and nothing after that.
        const requests = (fault === 'reopen' ? 1 : 0) + (fault !== 'reopen' || failures > 0 ? 1 : 0);
        const state = () => pageValue(p.page, "[micEnabled, micBtn.classList.contains('off')]");
        // A mute of the user's own shows off already: the requests tell when the page is done.
        await waitFor(async () => (await media(p.page)).gum.length - asked >= requests, { what: 'the re-open requests' });
        if (shown === 'on') {
          await waitFor(() => sendsOnlyCapture(p.page), { what: 'a live capture on the sender' });
          assert.deepEqual(await state(), [true, false]);
        } else {
          await waitFor(async () => (await state())[1], { what: 'the button off' });
          assert.deepEqual(await state(), [false, true]);
          assert.equal(await pageValue(p.page, `${liveMics}.length`), 0);
        }
        const gum = (await media(p.page)).gum.slice(asked);
        assert.equal(gum.length, requests);
        assert.equal(gum.at(-1).audio.deviceId.exact, await chosen(p.page, 'micSelect'), 'the current choice');

        if (next === 'unmute') {
          // Unmuting opens the current choice again.
          await p.page.click('#micBtn');
          await waitFor(() => sendsOnlyCapture(p.page), { what: 'a live capture after unmuting' });
          assert.deepEqual(await state(), [true, false]);
        } else if (next === 'choose') {
          // The mute that only said nothing was captured ends with the capture; the
          // user's own mute stays.
          await p.page.selectOption('#micSelect', 'mic-b');
          await waitFor(() => sendsOnlyCapture(p.page), { what: 'a live capture of the microphone chosen' });
          const speaks = !mutedFirst;
          assert.deepEqual(await state(), [speaks, !speaks]);
          assert.deepEqual(await pageValue(p.page, 'micStream.getAudioTracks().map((t) => t.enabled)'), [speaks]);
        }
        await dropSender(p.page);
        assert.deepEqual(p.pageErrors, []);
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }
});

describe('failures that leave the page working', () => {
  const label = (page) => page.textContent('#pingLabel');
  const probe = (page) => page.clock.runFor(2000);

  // [title, participant options, what is done and seen]
  const CASES = [
    ['a tcp_ping answer that is not a finite number shows "—"', { clock: true, bridge: { username: 'Тест', ping: 12 } }, async (page) => {
      for (const answer of [NaN, Infinity, -Infinity, '33', null, undefined, {}]) {
        await page.evaluate(() => { window.__fakeHost.ping = 12; });
        await probe(page);
        await waitFor(async () => (await label(page)) === '12 мс', { what: 'a number shown' });
        await page.evaluate((v) => { window.__fakeHost.ping = v; }, answer);
        await probe(page);
        await waitFor(async () => (await label(page)) === '—', { what: `${String(answer)} shown as "—"` });
        assert.equal(await page.getAttribute('#pingDot', 'class'), 'dot ');
      }
    }],
    ['unreadable storage counts as no stored name', {
      bridge: { username: 'Пётр' },
      init: [[() => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }), null]],
    }, async (page) => {
      assert.equal(await page.inputValue('#nameInput'), 'Пётр');
    }],
    ['a failed device enumeration keeps the lists', { media: { devices: DEVICES }, init: [[captureLog, null]] }, async (page) => {
      const lists = await options(page, 'micSelect');
      await withSender(page);
      await page.evaluate(() => {
        window.__enumerations = 0;
        navigator.mediaDevices.enumerateDevices = () => {
          window.__enumerations += 1;
          return Promise.reject(new DOMException('denied', 'NotAllowedError'));
        };
        navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
      });
      await waitFor(() => pageValue(page, 'window.__enumerations === 1'), { what: 'the enumeration refused' });
      // A re-open still reaches the call although its enumeration fails too.
      await page.click('#settingsBtn');
      await page.selectOption('#micSelect', 'mic-b');
      await waitFor(() => sendsOnlyCapture(page), { what: 'the re-opened capture on the sender' });
      assert.deepEqual(await options(page, 'micSelect'), lists);
      assert.equal(await chosen(page, 'micSelect'), 'mic-b');
      await dropSender(page);
    }],
    ['a failing latency pass keeps the loop going', { clock: true, bridge: { username: 'Тест', ping: 12 } }, async (page) => {
      await pageValue(page, "pc = { get connectionState() { throw new Error('broken pass'); } }; 1");
      await probe(page);
      await pageValue(page, 'pc = null; window.__fakeHost.ping = 21; 1');
      await probe(page);
      await waitFor(async () => (await label(page)) === '21 мс', { what: 'the next pass' });
    }],
  ];
  for (const [title, opts, run] of CASES) {
    test(title, async () => {
      const p = await rig.open(opts);
      try {
        await settled(p.page);
        await run(p.page);
        assert.deepEqual(p.pageErrors, []);
      } finally {
        await p.close();
        await rig.idleAfterCloses();
      }
    });
  }
});

describe('settings panel and start', () => {
  test('the settings button toggles the panel, the close button hides it', async () => {
    const p = await rig.open({});
    try {
      const hidden = () => p.page.evaluate(() => settingsPanel.classList.contains('hidden'));
      assert.equal(await hidden(), true);
      await p.page.click('#settingsBtn');
      assert.equal(await hidden(), false);
      await p.page.click('#settingsBtn');
      assert.equal(await hidden(), true);
      await p.page.click('#settingsBtn');
      await p.page.click('#closeSettings');
      assert.equal(await hidden(), true);
      // Closing a closed panel keeps it closed (the button is out of sight, so clicked directly).
      await p.page.evaluate(() => closeSettings.click());
      assert.equal(await hidden(), true);
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });

  test('start order: device lists beside the name; microphone after the name; the join last', async () => {
    const before = rig.signal.attempts.length;
    const p = await rig.open({
      bridge: { username: 'Ира', holdUsername: true, ping: 10 },
      media: { devices: [{ deviceId: 'm', kind: 'audioinput', label: 'Mic', groupId: 'g' }], gum: 'hold' },
    });
    try {
      const order = () => p.page.evaluate(() => window.__order.filter((o) => o !== 'tcp_ping'));
      await waitFor(async () => (await options(p.page, 'micSelect')).length === 1, { what: 'device list while the name is pending' });
      assert.deepEqual(await order(), ['enumerateDevices', 'get_username']);
      assert.equal(await p.page.inputValue('#nameInput'), '');
      assert.deepEqual([await p.page.textContent('#pingLabel'), await p.page.getAttribute('#pingDot', 'class')], ['—', 'dot ']);

      await p.page.evaluate(() => window.__fakeHost.releaseUsername());
      await waitFor(() => p.page.evaluate(() => window.__media.held.length === 1), { what: 'capture asked for' });
      assert.equal(await p.page.inputValue('#nameInput'), 'Ира');
      assert.deepEqual(await order(), ['enumerateDevices', 'get_username', 'getUserMedia']);
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(rig.signal.attempts.length, before, 'no join before the microphone is settled');

      await p.page.evaluate(() => window.__media.held.shift()());
      await settled(p.page);
      assert.deepEqual(await order(), ['enumerateDevices', 'get_username', 'getUserMedia', 'enumerateDevices', 'WebSocket']);
      assert.equal(rig.signal.clients.at(-1).name, 'Ира');
    } finally {
      await p.close();
      await rig.idleAfterCloses();
    }
  });
});
