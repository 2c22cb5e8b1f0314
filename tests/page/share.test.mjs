// The screen share between two pages: the capture request and the preview, the
// track on the first and on every later connection, H.264 first, the bit-rate cap
// and its change at once, what the other side's stage shows, and the ends of a
// share (the button, the capture's own end, the user's leave).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageValue, useRig, waitFor } from './harness.mjs';
import { meet, part, scriptErrors, stage, tapped, waitCall, waitJoined } from './call-helpers.mjs';

const rig = useRig();

const REQUEST = {
  video: { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30, max: 30 } },
  audio: false,
};

const shareState = (page) => page.evaluate(() => ({
  sharing,
  preview: localPreview.classList.contains('active'),
  button: shareBtn.classList.contains('on-share'),
  local: localVideo.srcObject === screenStream && screenStream !== null,
}));
const SHARING = { sharing: true, preview: true, button: true, local: true };
const IDLE = { sharing: false, preview: false, button: false, local: false };

const videoSender = (page, what) => pageValue(page,
  `(() => { const s = pc && pc.getSenders().find((x) => x.track && x.track.kind === 'video'); return s ? (${what}) : null; })()`);
const maxBitrate = (page) => videoSender(page, 's.getParameters().encodings[0].maxBitrate');
const offersSent = (page) => page.evaluate(() => window.__tap.outgoing.filter((t) => t === 'offer').length);

// The codec the screen actually goes out with, from the sender's statistics.
const sendCodec = (page) => page.evaluate(async () => {
  const stats = await pc.getStats();
  let codec = null;
  stats.forEach((r) => {
    if (r.type === 'outbound-rtp' && r.kind === 'video' && r.codecId) codec = stats.get(r.codecId)?.mimeType ?? null;
  });
  return codec;
});

/** Waits until the page shows the other's screen as a playing picture. */
async function showsScreen(page) {
  await waitFor(async () => {
    const s = await stage(page);
    return s.video === 1 && !s.videoHidden && s.emptyHidden
      && (await page.evaluate(() => remoteVideo.videoWidth > 0 && !remoteVideo.paused));
  }, { what: 'the other\'s screen on the stage' });
}

async function showsNoScreen(page) {
  await waitFor(async () => {
    const s = await stage(page);
    return s.video === 0 && s.videoHidden && !s.emptyHidden;
  }, { what: 'the empty stage' });
}

// An engine that gives a new sender its encoding only once a local description
// holds it, and refuses parameters before that (as Chromium 102 does).
function lateEncodings() {
  const { getParameters, setParameters } = RTCRtpSender.prototype;
  const early = (sender) => sender.track && sender.track.kind === 'video' && sender.transport === null;
  RTCRtpSender.prototype.getParameters = function () {
    const params = getParameters.call(this);
    if (early(this)) params.encodings = [];
    return params;
  };
  RTCRtpSender.prototype.setParameters = function (params) {
    if (early(this)) return Promise.reject(new DOMException('Read-only field modified in setParameters().', 'InvalidModificationError'));
    return setParameters.call(this, params);
  };
}

describe('screen share', () => {
  const ENGINES = [
    ['encodings at once', []],
    ['encodings with the local description', [[lateEncodings, null]]],
  ];
  for (const [engine, init] of ENGINES) test(`a share started alone goes out with the first connection, H.264 first and capped (${engine})`, async () => {
    const a = await rig.open(tapped({ bridge: { username: 'Аня' }, init }));
    let b;
    try {
      await waitJoined(a);
      await a.page.click('#shareBtn');
      await waitFor(async () => (await shareState(a.page)).sharing, { what: 'sharing' });
      assert.deepEqual(await shareState(a.page), SHARING);
      assert.deepEqual(await a.page.evaluate(() => window.__display.calls), [REQUEST]);
      assert.deepEqual(await pageValue(a.page, `[screenStream.getVideoTracks()[0].contentHint, screenStream.getAudioTracks().length, pc]`),
        ['motion', 0, null]);

      b = await rig.open(tapped({}));
      await waitCall(a, b);
      await showsScreen(b.page);
      // The other's voice keeps playing along with the picture.
      assert.equal((await stage(b.page)).audio, 1);
      assert.equal(await maxBitrate(a.page), 6000000);
      const h264 = await a.page.evaluate(() => RTCRtpSender.getCapabilities('video').codecs.some((c) => c.mimeType.toLowerCase() === 'video/h264'));
      assert.equal(h264, true, 'this engine offers H.264');
      await waitFor(async () => (await sendCodec(a.page)) === 'video/H264', { what: 'sent as H.264' });
      assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
    } finally {
      await part(rig, a, b);
    }
  });

  test('the quality choice changes the cap at once, without renegotiation, and holds for the next connection', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      await a.page.click('#settingsBtn');
      // A change without a share touches nothing.
      await a.page.selectOption('#qualitySelect', '3500000');
      await a.page.click('#shareBtn');
      await waitFor(() => maxBitrate(a.page), { what: 'the video sender' });
      assert.equal(await maxBitrate(a.page), 3500000);
      await showsScreen(b.page);
      await waitFor(async () => (await pageValue(a.page, 'pc.signalingState')) === 'stable', { what: 'stable' });

      const offers = await offersSent(a.page);
      const captured = () => pageValue(a.page, `(() => { const { width, height, frameRate } = screenStream.getVideoTracks()[0].getSettings(); return { width, height, frameRate }; })()`);
      const before = await captured();
      assert.ok(before.width <= 1920 && before.height <= 1080 && before.frameRate <= 30, JSON.stringify(before));
      for (const value of ['1800000', '6000000', '1800000']) {
        await a.page.selectOption('#qualitySelect', value);
        assert.equal(await maxBitrate(a.page), Number(value), 'at once');
      }
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await offersSent(a.page), offers, 'no renegotiation');
      // Only the cap falls: the capture keeps its size and frame rate.
      assert.deepEqual(await captured(), before);

      // Without a connection the choice waits for the next one.
      await b.close();
      b = null;
      await waitFor(() => pageValue(a.page, 'pc === null'), { what: 'the other gone' });
      assert.deepEqual(await shareState(a.page), SHARING, 'the share outlasts the other\'s departure');
      await a.page.selectOption('#qualitySelect', '6000000');
      b = await rig.open(tapped({}));
      await waitCall(a, b);
      await showsScreen(b.page);
      assert.equal(await maxBitrate(a.page), 6000000);
    } finally {
      await part(rig, a, b);
    }
  });

  test('the other\'s stage: stopping empties it and keeps the voice; sharing again shows it', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      for (let round = 0; round < 2; round++) {
        await a.page.click('#shareBtn');
        await showsScreen(b.page);
        if (round === 0) {
          await a.page.click('#shareBtn');
        } else {
          // The capture's own end behaves like the button.
          await a.page.evaluate(() => screenStream.getVideoTracks()[0].dispatchEvent(new Event('ended')));
        }
        assert.deepEqual(await shareState(a.page), IDLE);
        assert.equal(await videoSender(a.page, 's'), null, 'the sender is gone');
        await showsNoScreen(b.page);
        assert.equal((await stage(b.page)).audio, 1, 'the voice plays on');
        assert.equal(await pageValue(b.page, 'remoteVideo.paused'), false);
      }
      assert.deepEqual([scriptErrors(a), scriptErrors(b)], [[], []]);
    } finally {
      await part(rig, a, b);
    }
  });

  test('the other\'s voice arriving while their screen shows keeps the picture', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, { media: { gum: 'refuse' } });
      await b.page.click('#shareBtn');
      await showsScreen(a.page);
      assert.equal((await stage(a.page)).audio, 0);
      // The second's microphone comes late, on a connection that already shows its screen.
      await b.page.evaluate(() => { window.__media.gum = 'real'; return applyMicToPeer(); });
      await waitFor(async () => (await stage(a.page)).audio === 1, { what: 'the late voice' });
      await showsScreen(a.page);
    } finally {
      await part(rig, a, b);
    }
  });

  test('the share survives a dropped socket and ends with the user\'s leave', async () => {
    let a;
    let b;
    try {
      [a, b] = await meet(rig, {}, {});
      await a.page.click('#shareBtn');
      await showsScreen(b.page);
      const track = await a.page.evaluateHandle(() => screenStream.getVideoTracks()[0]);

      rig.signal.dropAll();
      await showsNoScreen(b.page);
      assert.deepEqual(await shareState(a.page), SHARING);
      await waitCall(a, b);
      await showsScreen(b.page);
      assert.equal(await a.page.evaluate((t) => t === screenStream.getVideoTracks()[0], track), true, 'the same capture');

      await a.page.click('#connectBtn');
      assert.deepEqual(await shareState(a.page), IDLE);
      assert.deepEqual(await a.page.evaluate((t) => [t.readyState, screenStream, localVideo.srcObject], track), ['ended', null, null]);
      await showsNoScreen(b.page);
    } finally {
      await part(rig, a, b);
    }
  });

  test('a refused capture changes nothing; presses while the engine asks start no second capture', async () => {
    const p = await rig.open(tapped({ display: 'refuse' }));
    try {
      await waitJoined(p);
      await p.page.click('#shareBtn');
      await waitFor(() => p.page.evaluate(() => window.__display.calls.length === 1), { what: 'the request' });
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(await shareState(p.page), IDLE);
      assert.deepEqual([scriptErrors(p), p.pageErrors], [[], []]);

      await p.page.evaluate(() => { window.__display.mode = 'hold'; });
      await p.page.click('#shareBtn');
      await p.page.click('#shareBtn');
      await p.page.click('#shareBtn');
      assert.equal(await p.page.evaluate(() => window.__display.calls.length), 2, 'one more request');
      await p.page.evaluate(() => window.__display.held.shift()());
      await waitFor(async () => (await shareState(p.page)).sharing, { what: 'sharing' });
      assert.deepEqual(await shareState(p.page), SHARING);
      await p.page.click('#shareBtn');
      assert.deepEqual(await shareState(p.page), IDLE);
    } finally {
      await part(rig, p);
    }
  });

  test('a capture that arrives after the user left is stopped; nothing is shared, now or at the next join', async () => {
    const p = await rig.open(tapped({ display: 'hold' }));
    try {
      await waitJoined(p);
      await p.page.click('#shareBtn');
      await waitFor(() => p.page.evaluate(() => window.__display.held.length === 1), { what: 'the request pending' });
      await p.page.click('#connectBtn');
      await waitFor(() => pageValue(p.page, '!wsOpen'), { what: 'left' });
      await p.page.evaluate(() => window.__display.held.shift()());
      await waitFor(() => p.page.evaluate(() => window.__display.streams.length === 1), { what: 'the capture arrived' });
      await waitFor(() => p.page.evaluate(() => window.__display.streams[0].getTracks().every((t) => t.readyState === 'ended')),
        { what: 'the late capture stopped' });
      assert.deepEqual(await shareState(p.page), IDLE);
      assert.equal(await pageValue(p.page, 'screenStream'), null);

      await p.page.click('#connectBtn');
      await waitJoined(p);
      assert.deepEqual(await shareState(p.page), IDLE);
      assert.deepEqual([scriptErrors(p), p.pageErrors], [[], []]);
    } finally {
      await part(rig, p);
    }
  });
});

describe('codec order and cap', () => {
  test('preferH264 puts the H.264 codecs first and keeps the rest in order', async () => {
    const p = await rig.open({});
    try {
      const codec = (mimeType, sdpFmtpLine) => ({ mimeType, clockRate: 90000, ...(sdpFmtpLine ? { sdpFmtpLine } : {}) });
      const VP8 = codec('video/VP8');
      const H1 = codec('video/H264', 'profile-level-id=42001f');
      const RTX = codec('video/rtx');
      const H2 = codec('video/h264', 'profile-level-id=42e01f');
      const AV1 = codec('video/AV1');
      // [engine's capabilities (null: none), preferences set (null: left alone)]
      const CASES = [
        [{ codecs: [VP8, H1, RTX, H2, AV1] }, [H1, H2, VP8, RTX, AV1]],
        [{ codecs: [H1, VP8] }, [H1, VP8]],
        [{ codecs: [VP8, RTX, AV1] }, null],
        [null, null],
        [{ codecs: [VP8, H1] }, 'throws'],
      ];
      for (const [caps, expected] of CASES) {
        const got = await p.page.evaluate(([c, throws]) => {
          const real = RTCRtpSender.getCapabilities;
          RTCRtpSender.getCapabilities = () => c;
          let set = null;
          try {
            preferH264({ setCodecPreferences: (list) => { if (throws) throw new DOMException('no', 'InvalidModificationError'); set = list; } });
          } finally {
            RTCRtpSender.getCapabilities = real;
          }
          return set;
        }, [caps, expected === 'throws']);
        assert.deepEqual(got, expected === 'throws' ? null : expected, JSON.stringify(caps));
      }
    } finally {
      await part(rig, p);
    }
  });

  test('applyBitrate caps the first encoding; a refusal is ignored', async () => {
    const p = await rig.open({});
    try {
      // [quality, encodings the sender has, whether it refuses, the encodings handed back]
      const CASES = [
        ['6000000', [], false, [{ maxBitrate: 6000000 }]],
        ['3500000', undefined, false, [{ maxBitrate: 3500000 }]],
        ['1800000', [{ active: true, maxBitrate: 9 }, { active: false }], false, [{ active: true, maxBitrate: 1800000 }, { active: false }]],
        ['1800000', [{ active: true }], true, [{ active: true, maxBitrate: 1800000 }]],
      ];
      for (const [quality, encodings, refuses, expected] of CASES) {
        const got = await p.page.evaluate(async ([q, enc, no]) => {
          qualitySelect.value = q;
          let handed = null;
          await applyBitrate({
            getParameters: () => ({ transactionId: 't', encodings: enc }),
            setParameters: (params) => { handed = params.encodings; return no ? Promise.reject(new DOMException('no', 'InvalidStateError')) : Promise.resolve(); },
          });
          return handed;
        }, [quality, encodings, refuses]);
        assert.deepEqual(got, expected, JSON.stringify([quality, encodings, refuses]));
      }
      assert.deepEqual(p.pageErrors, []);
    } finally {
      await part(rig, p);
    }
  });
});
