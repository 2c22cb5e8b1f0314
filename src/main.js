'use strict';

// ===== Settings =====

// Written in at build time, together with the server line of the settings panel.
const SIGNAL_HOST = '@SIGNAL_HOST@';
const SIGNAL_PORT = 443;
const FIXED_ROOM = '@FIXED_ROOM@';

const NAME_KEY = 'tovrelvoice_name';
const ANONYMOUS = 'аноним';
const RECONNECT_BASE_MS = 1000;
const RECONNECT_MAX_MS = 15000;
const PING_PAUSE_MS = 2000;

// ===== Elements and host bridge =====

const ELEMENT_IDS = [
  'app', 'topbar', 'brand', 'brandIcon', 'statusBar', 'pingDot', 'pingLabel', 'connectBtn',
  'stage', 'remoteVideo', 'remoteEmpty', 'localPreview', 'localVideo',
  'controls', 'micBtn', 'shareBtn', 'chatBtn', 'chatDot', 'settingsBtn',
  'chatPanel', 'closeChat', 'chatMessages', 'chatInputRow', 'chatInput', 'chatSendBtn',
  'settingsPanel', 'closeSettings', 'nameInput', 'micSelect', 'speakerSelect',
  'noiseSuppressToggle', 'echoCancelToggle', 'qualitySelect', 'serverInfo',
];
const els = {};
for (const id of ELEMENT_IDS) els[id] = document.getElementById(id);

// The shell injects its bridge before this script runs; in a plain browser there
// is none and the page makes no host calls at all.
const hostBridge = window.__TOVREL_BRIDGE__;
const bridgeInvoke = hostBridge && typeof hostBridge.invoke === 'function'
  ? (command, args) => hostBridge.invoke(command, args)
  : undefined;

// ===== Page state =====

// Signalling socket, reconnects and the room.
let ws = null;
let wsOpen = false;
let userLeft = false;
let reconnectAttempt = 0;
let reconnectTimer = null;
let peerPresent = false;
let polite = false;
let iceServers = null;

// Peer connection and negotiation.
let pc = null;
let makingOffer = false;
let ignoreOffer = false;

// Chat channel.
let dataChannel = null;
let chatOpen = false;

// Screen share.
let screenStream = null;
let sharing = false;

// Microphone.
let micStream = null;
let micEnabled = true;

// ===== Signalling =====

function isUnreserved(byte) {
  return (byte >= 0x30 && byte <= 0x39) // 0-9
    || (byte >= 0x41 && byte <= 0x5a) // A-Z
    || (byte >= 0x61 && byte <= 0x7a) // a-z
    || "-_.!~*'()".indexOf(String.fromCharCode(byte)) >= 0;
}

// Percent-encodes the UTF-8 bytes of a query value. Unlike encodeURIComponent it
// cannot throw: a lone surrogate (possible in a name from the host) is encoded as
// U+FFFD instead of stopping the join.
function percentEncode(text) {
  const bytes = new TextEncoder().encode(String(text));
  let out = '';
  for (const b of bytes) {
    if (b < 0x80 && isUnreserved(b)) out += String.fromCharCode(b);
    else out += '%' + (b < 0x10 ? '0' : '') + b.toString(16).toUpperCase();
  }
  return out;
}

function currentName() {
  return els.nameInput.value.trim() || ANONYMOUS;
}

function signalUrl(name) {
  return 'wss://' + SIGNAL_HOST + '/ws?room=' + percentEncode(FIXED_ROOM)
    + '&name=' + percentEncode(name);
}

function connect() {
  if (ws && (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING)) return;
  userLeft = false;
  const sock = new WebSocket(signalUrl(currentName()));
  ws = sock;

  sock.onopen = () => {
    wsOpen = true;
    reconnectAttempt = 0;
    send({ type: 'get-turn' });
    els.connectBtn.classList.remove('off');
  };

  sock.onmessage = (event) => {
    // Text that is not JSON throws here and is dropped; the socket stays open.
    const msg = JSON.parse(event.data);
    handleSignal(msg).catch((err) => console.error(err));
  };

  sock.onclose = () => {
    // A socket the user abandoned while it was still connecting can report its
    // close after a newer one has taken its place; it must not touch the new
    // socket's state.
    if (ws && ws !== sock) return;
    wsOpen = false;
    peerPresent = false;
    setPingUi(null);
    setConnDot('');
    teardownPeerConnection();
    if (!userLeft) scheduleReconnect();
  };

  // The close event follows every error and does the work.
  sock.onerror = () => {};
}

function send(msg) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg));
}

function buildIceServers(msg) {
  const urls = msg.urls;
  if (!Array.isArray(urls)) throw new TypeError('turn-creds without a list of urls');
  return [
    { urls: urls.slice(0, 1) },
    { urls: urls.slice(1), username: msg.username, credential: msg.credential },
  ];
}

async function handleSignal(msg) {
  switch (msg.type) {
    case 'welcome':
      if (Array.isArray(msg.peers) && msg.peers.length > 0) {
        polite = true;
        peerPresent = true;
        ensurePeerConnection();
      } else {
        polite = false;
      }
      break;
    case 'peer-joined':
      peerPresent = true;
      ensurePeerConnection();
      break;
    case 'peer-left':
      peerPresent = false;
      teardownPeerConnection();
      break;
    case 'room-full':
      // The close handler schedules the next attempt.
      if (ws) ws.close();
      break;
    case 'turn-creds':
      iceServers = buildIceServers(msg);
      if (peerPresent) ensurePeerConnection();
      break;
    case 'offer':
    case 'answer':
      await handleDescription(msg);
      break;
    case 'candidate':
      await handleCandidate(msg);
      break;
    default:
      break;
  }
}

function scheduleReconnect() {
  if (userLeft || reconnectTimer !== null) return;
  const delay = Math.min(RECONNECT_BASE_MS * Math.pow(2, reconnectAttempt), RECONNECT_MAX_MS);
  reconnectAttempt += 1;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connect();
  }, delay);
}

function leave() {
  userLeft = true;
  if (reconnectTimer !== null) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
  if (ws) {
    ws.close();
    ws = null;
  }
  stopShare();
  els.connectBtn.classList.add('off');
}

function onConnectClick() {
  if (wsOpen || (ws && ws.readyState === WebSocket.CONNECTING)) leave();
  else connect();
}

function bindSignallingControls() {
  els.connectBtn.addEventListener('click', onConnectClick);
}

// ===== Peer connection =====
// Filled in with the peer connection: made when the other participant and the
// relay servers are known, closed on their departure or the socket's close.

function ensurePeerConnection() {}

function teardownPeerConnection() {}

async function handleDescription(msg) {}

async function handleCandidate(msg) {}

// ===== Chat =====
// The data channel and sending are filled in with the chat; the chat lines below
// are complete.

function setupDataChannel(channel) {}

function sendChatMessage() {}

function chatTime() {
  return new Date().toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

// Names and texts come from the peer: they are only ever set as text.
function appendMessage(name, text, kind) {
  const body = text == null ? '' : String(text);
  const sender = name == null ? '' : String(name);
  const line = document.createElement('div');
  line.className = 'msg';
  if (kind === 'own' || kind === 'system') line.classList.add(kind);
  if (kind === 'system') {
    line.textContent = body;
  } else {
    line.appendChild(document.createTextNode(body));
    const meta = document.createElement('div');
    meta.className = 'msgMeta';
    meta.textContent = (kind === 'own' ? 'ты' : sender) + ' · ' + chatTime();
    line.appendChild(meta);
  }
  els.chatMessages.appendChild(line);
  els.chatMessages.scrollTop = els.chatMessages.scrollHeight;
  if (kind !== 'own' && kind !== 'system' && !chatOpen) els.chatDot.classList.remove('hidden');
}

function bindChatControls() {}

// ===== Screen share =====
// Filled in with the screen share.

async function startShare() {}

function stopShare() {}

function bindShareControls() {}

// ===== Microphone, speakers, settings and name =====

function readStoredName() {
  try {
    return localStorage.getItem(NAME_KEY);
  } catch (_) {
    return null;
  }
}

function saveName() {
  localStorage.setItem(NAME_KEY, els.nameInput.value.trim());
}

async function resolveDefaultName() {
  const stored = readStoredName();
  if (stored) return stored;
  if (bridgeInvoke) {
    try {
      const name = await bridgeInvoke('get_username', {});
      if (typeof name === 'string' && name !== '') return name;
    } catch (_) {
      // falls back below
    }
  }
  return ANONYMOUS;
}

function fillDeviceList(select, devices, fallbackLabel) {
  const chosen = select.value;
  select.textContent = '';
  devices.forEach((device, i) => {
    const option = document.createElement('option');
    option.value = device.deviceId;
    option.text = device.label || fallbackLabel + (i + 1);
    select.appendChild(option);
  });
  if (devices.some((d) => d.deviceId === chosen)) select.value = chosen;
  else if (select.options.length > 0) select.selectedIndex = 0;
}

async function listDevices() {
  let devices;
  try {
    devices = await navigator.mediaDevices.enumerateDevices();
  } catch (_) {
    return;
  }
  fillDeviceList(els.micSelect, devices.filter((d) => d.kind === 'audioinput'), 'Микрофон ');
  fillDeviceList(els.speakerSelect, devices.filter((d) => d.kind === 'audiooutput'), 'Динамики ');
}

function audioConstraints() {
  const constraints = {};
  if (els.micSelect.value) constraints.deviceId = { exact: els.micSelect.value };
  constraints.noiseSuppression = els.noiseSuppressToggle.checked;
  constraints.echoCancellation = els.echoCancelToggle.checked;
  constraints.autoGainControl = true;
  return constraints;
}

function applyMuteState() {
  if (!micStream) return;
  for (const track of micStream.getAudioTracks()) track.enabled = micEnabled;
}

async function acquireMic() {
  if (micStream) micStream.getTracks().forEach((t) => t.stop());
  micStream = await navigator.mediaDevices.getUserMedia({ audio: audioConstraints() });
  applyMuteState();
  await listDevices();
  return micStream.getAudioTracks()[0];
}

async function applyMicToPeer() {
  const track = await acquireMic();
  if (!pc) return;
  const sender = pc.getSenders().find((s) => s.track && s.track.kind === 'audio');
  if (sender) await sender.replaceTrack(track);
  else pc.addTrack(track, micStream);
}

function onMicSettingChange() {
  // Without a capture (refused at start) the microphone is not asked for again.
  if (micStream) applyMicToPeer().catch(() => {});
}

function onSpeakerChange() {
  const sinkId = els.speakerSelect.value;
  if (sinkId && typeof els.remoteVideo.setSinkId === 'function') {
    els.remoteVideo.setSinkId(sinkId).catch(() => {});
  }
}

function onMicClick() {
  micEnabled = !micEnabled;
  applyMuteState();
  els.micBtn.classList.toggle('off', !micEnabled);
}

function bindSettingsControls() {
  els.micBtn.addEventListener('click', onMicClick);
  els.micSelect.addEventListener('change', onMicSettingChange);
  els.noiseSuppressToggle.addEventListener('change', onMicSettingChange);
  els.echoCancelToggle.addEventListener('change', onMicSettingChange);
  els.speakerSelect.addEventListener('change', onSpeakerChange);
  els.settingsBtn.addEventListener('click', () => els.settingsPanel.classList.toggle('hidden'));
  els.closeSettings.addEventListener('click', () => els.settingsPanel.classList.add('hidden'));
}

async function init() {
  // Shown, not stored: only the user's own edit is kept.
  els.nameInput.value = await resolveDefaultName();
  try {
    await acquireMic();
  } catch (_) {
    // Without a microphone the page still joins for chat and screen share.
  }
  connect();
}

// ===== Latency display =====

function setPingUi(ms) {
  els.pingLabel.textContent = ms == null ? '—' : Math.round(ms) + ' мс';
}

function setConnDot(state) {
  els.pingDot.className = 'dot ' + state;
}

function latencyState(ms) {
  if (ms < 60) return 'good';
  if (ms < 150) return 'mid';
  return '';
}

function showLatency(ms) {
  const value = typeof ms === 'number' && Number.isFinite(ms) ? ms : null;
  setPingUi(value);
  setConnDot(value == null ? '' : latencyState(value));
}

async function peerRtt() {
  if (!pc) return null;
  try {
    const stats = await pc.getStats();
    let rtt = null;
    stats.forEach((report) => {
      if (report.type === 'candidate-pair'
        && report.state === 'succeeded'
        && (report.nominated === true || report.nominated === undefined)
        && typeof report.currentRoundTripTime === 'number') {
        rtt = report.currentRoundTripTime * 1000;
      }
    });
    return rtt;
  } catch (_) {
    return null;
  }
}

async function probeLatency() {
  if (pc && pc.connectionState === 'connected') {
    const rtt = await peerRtt();
    if (rtt != null) showLatency(rtt);
  } else if (wsOpen && bridgeInvoke) {
    let ms = null;
    try {
      ms = await bridgeInvoke('tcp_ping', { host: SIGNAL_HOST, port: SIGNAL_PORT });
    } catch (_) {
      ms = null;
    }
    showLatency(ms);
  } else {
    showLatency(null);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function pingLoop() {
  for (;;) {
    try {
      await probeLatency();
    } catch (err) {
      // One bad pass must not end the loop.
      console.error(err);
    }
    await sleep(PING_PAUSE_MS);
  }
}

// ===== Start =====

els.nameInput.addEventListener('change', saveName);
pingLoop();
if (navigator.mediaDevices) navigator.mediaDevices.addEventListener('devicechange', () => { listDevices(); });
bindSignallingControls();
bindChatControls();
bindShareControls();
bindSettingsControls();
listDevices();
init();
