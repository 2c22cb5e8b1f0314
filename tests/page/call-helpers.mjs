// Helpers of the two-person call tests: a tap on the page's signalling socket that
// can hold back messages of chosen types, an instrumented screen capture, and the
// steps of bringing two participants together.

import { closingOnFailure, pageValue, waitFor } from './harness.mjs';

// Records the types of the messages the page receives and sends, and holds back
// received messages whose type is in __tap.hold until __tap.release(): they then
// reach the page's handler in their order of arrival. With releaseOn, the first
// message of that type that the page sends releases them right after it.
function signalTapScript(cfg) {
  const tap = { incoming: [], outgoing: [], log: [], hold: new Set(cfg.hold || []), held: [] };
  tap.release = () => {
    tap.hold.clear();
    for (const deliver of tap.held.splice(0)) deliver();
  };
  window.__tap = tap;
  const typeOf = (data) => {
    try {
      return JSON.parse(data).type;
    } catch (_) {
      return null;
    }
  };
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    set onmessage(handler) {
      super.onmessage = handler && ((event) => {
        const type = typeOf(event.data);
        tap.incoming.push(type);
        tap.log.push('in ' + type);
        if (tap.hold.has(type)) tap.held.push(() => handler.call(this, event));
        else handler.call(this, event);
      });
    }

    get onmessage() {
      return super.onmessage;
    }

    send(data) {
      const type = typeOf(data);
      tap.outgoing.push(type);
      tap.log.push('out ' + type);
      const result = super.send(data);
      if (type === cfg.releaseOn && tap.hold.size > 0) tap.release();
      return result;
    }
  };
}

// getDisplayMedia recorded with the captures it gave (__display.streams), and
// refused or held back on request (__display.mode).
function displayScript(cfg) {
  const md = navigator.mediaDevices;
  const capture = md.getDisplayMedia.bind(md);
  const real = (request) => capture(request).then((s) => { display.streams.push(s); return s; });
  const display = { calls: [], mode: cfg.mode || 'real', held: [], streams: [] };
  window.__display = display;
  md.getDisplayMedia = (request) => {
    display.calls.push(JSON.parse(JSON.stringify(request)));
    if (display.mode === 'refuse') return Promise.reject(new DOMException('refused', 'NotAllowedError'));
    if (display.mode === 'hold') return new Promise((resolve, reject) => display.held.push(() => real(request).then(resolve, reject)));
    return real(request);
  };
}

/** Participant options with the signalling tap (and the capture spy) in place. */
export function tapped({ hold = [], releaseOn = null, display = 'real', ...opts } = {}) {
  return { ...opts, init: [[signalTapScript, { hold, releaseOn }], [displayScript, { mode: display }], ...(opts.init || [])] };
}

/** The console errors of the page script itself (the missing favicon is none). */
export function scriptErrors(p) {
  return p.consoleErrors.filter((text) => !text.startsWith('Failed to load resource'));
}

export const callUp = (page) => pageValue(page,
  "!!pc && pc.connectionState === 'connected' && !!dataChannel && dataChannel.readyState === 'open'");

export async function waitCall(...participants) {
  for (const p of participants) await waitFor(() => callUp(p.page), { what: 'the call connected' });
}

export async function waitJoined(p) {
  await waitFor(() => pageValue(p.page, 'wsOpen && iceServers !== null'), { what: 'joined with relay servers' });
}

/**
 * Opens the first participant, lets it settle alone, then the second; waits for
 * the call. If that fails, both are closed before the error goes on.
 */
export function meet(rig, first = {}, second = {}) {
  return closingOnFailure(async (keep) => {
    const a = keep(await rig.open(tapped(first)));
    await waitJoined(a);
    const b = keep(await rig.open(tapped(second)));
    await waitCall(a, b);
    return [a, b];
  });
}

/**
 * Closes what is open of the participants and waits until the room is empty:
 * a clean-up, each step bounded, whose failure in a test is that test's to
 * report and never hides how the test itself failed (cleanup.mjs).
 */
export async function part(rig, ...participants) {
  for (const p of participants) await p?.close();
  await rig.idleAfterCloses();
}

/** The chat lines as [classes, text without the meta part, meta text or null]. */
export function chatLines(page) {
  return page.evaluate(() => [...chatMessages.children].map((line) => {
    const meta = line.querySelector('.msgMeta');
    const body = [...line.childNodes].filter((n) => n !== meta).map((n) => n.textContent).join('');
    return [line.className, body, meta ? meta.textContent : null];
  }));
}

/** What the stage shows: classes of the two layers and the tracks of the remote source. */
export function stage(page) {
  return page.evaluate(() => {
    const src = remoteVideo.srcObject;
    return {
      videoHidden: remoteVideo.classList.contains('hidden'),
      emptyHidden: remoteEmpty.classList.contains('hidden'),
      audio: src ? src.getAudioTracks().filter((t) => t.readyState === 'live').length : 0,
      video: src ? src.getVideoTracks().filter((t) => t.readyState === 'live').length : 0,
      source: !!src,
    };
  });
}

/** Sends a chat line by typing it and pressing Enter, with the panel open. */
export async function typeChat(page, text) {
  if (await page.evaluate(() => chatPanel.classList.contains('hidden'))) await page.click('#chatBtn');
  await page.fill('#chatInput', text);
  await page.press('#chatInput', 'Enter');
}

export const TIME = /^\d{2}:\d{2}$/;
