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
// The socket that opened and whose call has not been cleaned up yet.
let callSocket = null;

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
// The mute the page set itself because nothing could be captured, as opposed to
// one the user chose: it ends with the next capture that opens.
let micMutedForFailure = false;
let micRequest = 0;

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
  // A socket that carried the call may still be closing: its call ends before the
  // new socket can bring the next meeting.
  if (callSocket) endSocketCall();
  userLeft = false;
  const sock = new WebSocket(signalUrl(currentName()));
  ws = sock;

  sock.onopen = () => {
    callSocket = sock;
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
    // A socket that a newer one has replaced reports its close late: whatever it
    // carried has ended already, and the newer socket's state is not its to touch.
    if (ws && ws !== sock) return;
    endSocketCall();
    if (!userLeft) scheduleReconnect();
  };

  // The close event follows every error and does the work.
  sock.onerror = () => {};
}

function endSocketCall() {
  callSocket = null;
  wsOpen = false;
  peerPresent = false;
  setPingUi(null);
  setConnDot('');
  teardownPeerConnection();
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
      // Whoever is already in the room leads the negotiation and opens the chat,
      // also after the other came back: the newcomer is the polite one.
      polite = false;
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
// One connection per meeting of the two participants over one signalling socket:
// made when the other participant and the relay servers are known, closed on
// their departure or the socket's close.

// Descriptions (and the candidates after them) that came before the relay servers
// were known; the connection takes them in arrival order once it can be made.
let earlySignals = [];

// The other participant's tracks that the remote view plays: their microphone and,
// while they share, their screen.
let remoteTracks = [];

// The engine loses a connection's candidates for good when an offer of its own is
// rolled back before the connection has gathered its first candidate. The polite
// side therefore lets it gather first (for at most FIRST_CANDIDATE_WAIT_MS, on a
// machine without any usable network); meanwhile the descriptions and candidates
// that arrive wait behind this gate, in their order. Nothing else holds candidates:
// each goes out as the engine finds it, and the other's are added as they come.
// Holding them for the relay's would cost every call its set-up time; the engine
// leaves a relay candidate out only once a direct path works, and where only the
// relay carries the call it keeps gathering until the relayed pair does.
const FIRST_CANDIDATE_WAIT_MS = 1000;
const gatheredConnections = new WeakSet();
let signalGate = null;

// While the answer to this side's offer is being set, the connection is as good as
// stable: an offer that follows it is the other's next negotiation, not a collision.
let settingRemoteAnswer = false;

function peerConfiguration() {
  // A relay entry without URLs would make the engine refuse the whole configuration.
  const servers = iceServers.filter((server) => Array.isArray(server.urls) && server.urls.length > 0);
  return { iceServers: servers, bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' };
}

function restartIce(conn) {
  try {
    conn.restartIce();
  } catch (_) {
    // A failed restart leaves the connection as it is.
  }
}

function ensurePeerConnection() {
  if (pc || !iceServers) return;
  const conn = new RTCPeerConnection(peerConfiguration());
  pc = conn;

  conn.onicecandidate = (event) => {
    gatheredConnections.add(conn);
    if (event.candidate) send({ type: 'candidate', candidate: event.candidate });
  };
  conn.ontrack = (event) => onRemoteTrack(conn, event);
  conn.onconnectionstatechange = () => {
    const state = conn.connectionState;
    if (state === 'connected') reconnectAttempt = 0;
    else if (state === 'failed') restartIce(conn);
    else if (state === 'closed') showRemoteEmpty();
  };
  conn.oniceconnectionstatechange = () => {
    if (conn.iceConnectionState === 'failed') restartIce(conn);
  };
  conn.ondatachannel = (event) => setupDataChannel(event.channel);
  if (!polite) setupDataChannel(conn.createDataChannel('chat'));
  conn.onnegotiationneeded = async () => {
    makingOffer = true;
    try {
      await conn.setLocalDescription();
      send({ type: conn.localDescription.type, sdp: conn.localDescription });
      capScreenSenders(conn);
    } catch (err) {
      // A connection closed meanwhile has nothing left to negotiate.
      if (pc === conn) console.error('negotiation error', err);
    } finally {
      // The teardown has reset the flag of a closed connection already; another
      // connection's negotiation may be running by now.
      if (pc === conn) makingOffer = false;
    }
  };

  if (micStream) {
    for (const track of micStream.getAudioTracks()) conn.addTrack(track, micStream);
  }
  if (screenStream) {
    for (const track of screenStream.getVideoTracks()) sendScreenTrack(conn, track, screenStream);
  }

  // Issued in arrival order and before anything that comes after them: the
  // connection performs its operations in the order they were started.
  const early = earlySignals;
  earlySignals = [];
  for (const msg of early) handleSignal(msg).catch((err) => console.error(err));
}

function teardownPeerConnection() {
  const existed = pc !== null;
  if (pc) {
    pc.close();
    pc = null;
  }
  dataChannel = null;
  earlySignals = [];
  // The negotiation belonged to the closed connection: an offer of its that was
  // being set when it closed never settles.
  makingOffer = false;
  ignoreOffer = false;
  signalGate = null;
  settingRemoteAnswer = false;
  remoteTracks = [];
  els.remoteVideo.srcObject = null;
  showRemoteEmpty();
  if (existed) appendMessage('', 'собеседник вышел', 'system');
}

// Resolves once the connection has gathered something (or reported the end of
// gathering), or after FIRST_CANDIDATE_WAIT_MS.
function firstGathering(conn) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      conn.removeEventListener('icecandidate', done);
      resolve();
    };
    const timer = setTimeout(done, FIRST_CANDIDATE_WAIT_MS);
    conn.addEventListener('icecandidate', done);
  });
}

// Waits behind the pending gate; false when the connection was replaced meanwhile.
async function passGate(conn) {
  await signalGate;
  return pc === conn;
}

async function handleDescription(msg) {
  ensurePeerConnection();
  if (!pc && !iceServers) {
    earlySignals.push(msg);
    return;
  }
  const conn = pc;
  if (signalGate && !(await passGate(conn))) return;
  const description = msg.sdp;
  const readyForOffer = !makingOffer && (conn.signalingState === 'stable' || settingRemoteAnswer);
  const collision = description.type === 'offer' && !readyForOffer;
  ignoreOffer = !polite && collision;
  if (ignoreOffer) return;
  if (collision && !gatheredConnections.has(conn)) {
    const gate = firstGathering(conn);
    signalGate = gate;
    await gate;
    if (signalGate === gate) signalGate = null;
    if (pc !== conn) return;
  }
  // On the polite side a pending offer of its own is rolled back here.
  settingRemoteAnswer = description.type === 'answer';
  try {
    await conn.setRemoteDescription(description);
  } finally {
    settingRemoteAnswer = false;
  }
  if (description.type === 'offer') {
    await conn.setLocalDescription();
    send({ type: conn.localDescription.type, sdp: conn.localDescription });
    capScreenSenders(conn);
  }
}

async function handleCandidate(msg) {
  if (!pc) {
    // Candidates of a description that waits for the relay servers wait with it.
    if (earlySignals.length > 0) earlySignals.push(msg);
    return;
  }
  const conn = pc;
  if (signalGate && !(await passGate(conn))) return;
  // A candidate that arrives while an offer is ignored belongs to that offer and has
  // nothing to join; the next description may have come by the time it fails.
  const ignored = ignoreOffer;
  try {
    await conn.addIceCandidate(msg.candidate);
  } catch (err) {
    if (!ignored) console.error('ice candidate error', err);
  }
}

// The remote view. It has one source; the page builds that source from the other
// participant's tracks, so their voice keeps playing while their screen shows.

function setRemoteSource(tracks) {
  els.remoteVideo.srcObject = tracks.length > 0 ? new MediaStream(tracks) : null;
}

function showRemoteVideo() {
  els.remoteVideo.classList.remove('hidden');
  els.remoteEmpty.classList.add('hidden');
}

function showRemoteEmpty() {
  els.remoteVideo.classList.add('hidden');
  els.remoteEmpty.classList.remove('hidden');
}

function onRemoteTrack(conn, event) {
  if (pc !== conn) return;
  const track = event.track;
  const stream = event.streams[0] || null;
  const voice = remoteTracks.filter((t) => t.kind === 'audio' && t !== track);
  if (track.kind === 'video') {
    // The newest picture takes the view, with the voice playing along.
    remoteTracks = [track, ...voice];
    setRemoteSource(remoteTracks);
    showRemoteVideo();
  } else {
    remoteTracks = [...remoteTracks.filter((t) => t !== track), track];
    if (!els.remoteVideo.srcObject) els.remoteVideo.srcObject = stream || new MediaStream([track]);
    else setRemoteSource(remoteTracks);
  }
  const gone = () => onRemoteTrackGone(conn, track);
  track.addEventListener('ended', gone, { once: true });
  // The other side ending its share takes the track out of its stream without
  // ending it: the stream's "removetrack" is what tells.
  if (stream) {
    stream.addEventListener('removetrack', (e) => {
      if (e.track === track) gone();
    });
  }
}

function onRemoteTrackGone(conn, track) {
  if (pc !== conn || !remoteTracks.includes(track)) return;
  remoteTracks = remoteTracks.filter((t) => t !== track && t.readyState === 'live');
  setRemoteSource(remoteTracks);
  if (!remoteTracks.some((t) => t.kind === 'video')) showRemoteEmpty();
}

// ===== Chat =====

function setupDataChannel(channel) {
  dataChannel = channel;
  channel.addEventListener('close', () => {
    if (dataChannel === channel) dataChannel = null;
  });
  channel.addEventListener('message', (event) => {
    let msg;
    try {
      msg = JSON.parse(event.data);
    } catch (_) {
      return;
    }
    if (msg === null) return;
    appendMessage(msg.from, msg.text, 'theirs');
  });
}

function sendChatMessage() {
  const text = els.chatInput.value.trim();
  if (!text) return;
  els.chatInput.value = '';
  if (dataChannel && dataChannel.readyState === 'open') {
    dataChannel.send(JSON.stringify({ text, from: currentName() }));
    appendMessage('', text, 'own');
  } else {
    appendMessage('', 'нет соединения', 'system');
  }
}

function chatTime() {
  return new Date().toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

// The text as the markup of a text node holding it. The chat lines themselves are
// built from text nodes, so nothing the other side sends is ever read as markup.
function escapeHtml(s) {
  return String(s).replace(/[&\u00a0<>]/g, (c) => ({
    '&': '&amp;', '\u00a0': '&nbsp;', '<': '&lt;', '>': '&gt;',
  })[c]);
}

// Names and texts come from the peer: they are only ever set as text, and a
// member that is not a string counts as missing.
function appendMessage(name, text, kind) {
  const body = typeof text === 'string' ? text : '';
  const sender = typeof name === 'string' ? name : '';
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

function bindChatControls() {
  els.chatBtn.addEventListener('click', () => {
    chatOpen = els.chatPanel.classList.contains('hidden');
    els.chatPanel.classList.toggle('hidden');
    if (chatOpen) {
      els.chatDot.classList.add('hidden');
      els.chatInput.focus();
    }
  });
  els.closeChat.addEventListener('click', () => {
    chatOpen = false;
    els.chatPanel.classList.add('hidden');
  });
  els.chatSendBtn.addEventListener('click', sendChatMessage);
  els.chatInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') sendChatMessage();
  });
}

// ===== Screen share =====

const SCREEN_REQUEST = {
  video: { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30, max: 30 } },
  audio: false,
};

// The capture request still pending, if any. A press while the engine still asks
// would start a second capture that nothing could stop; ending the share (the
// user's leave) drops the request, and its capture is stopped when it comes.
let shareRequest = null;

// Sends the screen on a connection: H.264 first, capped at the chosen rate.
function sendScreenTrack(conn, track, stream) {
  const sender = conn.addTrack(track, stream);
  const transceiver = conn.getTransceivers().find((t) => t.sender === sender);
  if (transceiver) preferH264(transceiver);
  applyBitrate(sender);
}

async function startShare() {
  if (shareRequest || sharing) return;
  const request = {};
  shareRequest = request;
  let stream;
  try {
    stream = await navigator.mediaDevices.getDisplayMedia(SCREEN_REQUEST);
  } catch (_) {
    // Refused or cancelled: nothing to show.
    if (shareRequest === request) shareRequest = null;
    return;
  }
  const dropped = shareRequest !== request;
  if (!dropped) shareRequest = null;
  const track = stream.getVideoTracks()[0];
  if (!track || dropped) {
    stream.getTracks().forEach((t) => t.stop());
    return;
  }
  track.contentHint = 'motion';
  screenStream = stream;
  els.localVideo.srcObject = stream;
  els.localPreview.classList.add('active');
  sharing = true;
  els.shareBtn.classList.add('on-share');
  track.addEventListener('ended', () => {
    if (screenStream === stream) stopShare();
  });
  if (pc) {
    try {
      sendScreenTrack(pc, track, stream);
    } catch (err) {
      console.error('share addTrack error', err);
    }
  }
}

function stopShare() {
  shareRequest = null;
  if (!sharing) return;
  sharing = false;
  els.shareBtn.classList.remove('on-share');
  els.localPreview.classList.remove('active');
  if (screenStream) {
    const track = screenStream.getVideoTracks()[0];
    if (pc && track) {
      const sender = pc.getSenders().find((s) => s.track === track);
      if (sender) {
        try {
          pc.removeTrack(sender);
        } catch (err) {
          console.error('share removeTrack error', err);
        }
      }
    }
    screenStream.getTracks().forEach((t) => t.stop());
    screenStream = null;
  }
  els.localVideo.srcObject = null;
}

function preferH264(transceiver) {
  try {
    const caps = RTCRtpSender.getCapabilities('video');
    if (!caps || !Array.isArray(caps.codecs)) return;
    const isH264 = (c) => String(c.mimeType).toLowerCase() === 'video/h264';
    const h264 = caps.codecs.filter(isH264);
    if (h264.length === 0) return;
    transceiver.setCodecPreferences([...h264, ...caps.codecs.filter((c) => !isH264(c))]);
  } catch (_) {
    // The engine's own order stays.
  }
}

async function applyBitrate(sender) {
  try {
    const cap = parseInt(els.qualitySelect.value, 10);
    const params = sender.getParameters();
    if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
    params.encodings[0].maxBitrate = cap;
    await sender.setParameters(params);
  } catch (_) {
    // Refused parameters leave the sender as it was.
  }
}

// Some engines give a new sender its encoding only once a local description holds
// it, and refuse a cap set before that: the cap is set again then.
function capScreenSenders(conn) {
  const cap = parseInt(els.qualitySelect.value, 10);
  for (const sender of conn.getSenders()) {
    if (!sender.track || sender.track.kind !== 'video') continue;
    const { encodings } = sender.getParameters();
    if (encodings && encodings.length > 0 && encodings[0].maxBitrate !== cap) applyBitrate(sender);
  }
}

function onQualityChange() {
  if (!pc) return;
  const sender = pc.getSenders().find((s) => s.track && s.track.kind === 'video');
  if (sender) applyBitrate(sender);
}

function bindShareControls() {
  els.shareBtn.addEventListener('click', () => {
    if (sharing) stopShare();
    else startShare();
  });
  els.qualitySelect.addEventListener('change', onQualityChange);
}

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

function micLive() {
  return !!micStream && micStream.getAudioTracks().some((t) => t.readyState === 'live');
}

// Opens the microphone anew. Quick changes of the settings overlap here: only the
// newest request keeps its capture, and one that a newer request overtook gives
// null (its capture, should it still come, is stopped at once).
async function acquireMic() {
  const request = ++micRequest;
  if (micStream) micStream.getTracks().forEach((t) => t.stop());
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: audioConstraints() });
  } catch (err) {
    if (request !== micRequest) return null;
    throw err;
  }
  if (request !== micRequest) {
    stream.getTracks().forEach((t) => t.stop());
    return null;
  }
  micStream = stream;
  if (micMutedForFailure) {
    micMutedForFailure = false;
    micEnabled = true;
  }
  applyMuteState();
  els.micBtn.classList.toggle('off', !micEnabled);
  const track = stream.getAudioTracks()[0];
  // The device went away or the engine ended the capture.
  if (track) track.addEventListener('ended', () => { if (micStream === stream) recoverMic(); });
  await listDevices();
  return request === micRequest ? track : null;
}

async function applyMicToPeer() {
  const track = await acquireMic();
  if (!track || !pc) return;
  const sender = pc.getSenders().find((s) => s.track && s.track.kind === 'audio');
  if (sender) await sender.replaceTrack(track);
  else pc.addTrack(track, micStream);
}

// A microphone that failed to open or went silent gets one more try on the current
// choice; after that it shows as muted, so the user sees it and can choose again.
// (A failure to hand a working capture to a closed call is no such thing.)
function recoverMic() {
  applyMicToPeer().catch(() => {
    if (micLive()) return;
    // A mute of the user's own stays theirs.
    if (micEnabled) micMutedForFailure = true;
    micEnabled = false;
    els.micBtn.classList.add('off');
  });
}

function onMicSettingChange() {
  // Without a capture (refused at start) the microphone is not asked for again.
  if (micStream) applyMicToPeer().catch(() => { if (!micLive()) recoverMic(); });
}

function onSpeakerChange() {
  const sinkId = els.speakerSelect.value;
  if (sinkId && typeof els.remoteVideo.setSinkId === 'function') {
    els.remoteVideo.setSinkId(sinkId).catch(() => {});
  }
}

function onMicClick() {
  micMutedForFailure = false;
  if (!micEnabled && micStream && !micLive()) {
    // Nothing is captured since the microphone failed: unmuting opens it again,
    // and the button shows it on once the capture is there.
    micEnabled = true;
    recoverMic();
    return;
  }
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

// Each pass of the latency loop sets both again; only a change is written, since
// every write of the label or the dot's classes makes the engine draw a frame.
function setPingUi(ms) {
  const text = ms == null ? '—' : Math.round(ms) + ' мс';
  if (els.pingLabel.textContent !== text) els.pingLabel.textContent = text;
}

function setConnDot(state) {
  const classes = 'dot ' + state;
  if (els.pingDot.className !== classes) els.pingDot.className = classes;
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

// An answer is shown only while what it measured is still there: a late one would
// paint over the display that the socket's close or the teardown left.
async function probeLatency() {
  if (pc && pc.connectionState === 'connected') {
    const conn = pc;
    const rtt = await peerRtt();
    if (rtt != null && pc === conn && conn.connectionState === 'connected') showLatency(rtt);
  } else if (wsOpen && bridgeInvoke) {
    const sock = ws;
    let ms = null;
    try {
      ms = await bridgeInvoke('tcp_ping', { host: SIGNAL_HOST, port: SIGNAL_PORT });
    } catch (_) {
      ms = null;
    }
    if (ws === sock && wsOpen) showLatency(ms);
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
