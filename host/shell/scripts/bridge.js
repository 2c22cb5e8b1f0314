// The shell's bridge: gives every page one global object whose invoke(command,
// args) returns a promise of the host's JSON answer, rejected with its error text.
// Calls made before the channel is up are queued, so a page script can call it as
// soon as it runs.
//
// This runs when the document is created, before any script of the page. What it
// needs later is taken now, so nothing a page does to the globals afterwards
// (JSON, the transport, the bridge object) sees or changes what the bridge sends.
// The run's key stays in this closure, and only in a document of the embedded
// page: a page of any other origin calls without it, and the host refuses it.
(function () {
  'use strict';
  if (window.__TOVREL_BRIDGE__) return;

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const KEY = window.location.origin === '__TOVREL_PAGE_ORIGIN__' ? '__TOVREL_INVOKE_KEY__' : '';

  // The web channel's own messages, as its transport carries them.
  const INIT = 3;
  const IDLE = 4;
  const SIGNAL = 1;
  const RESPONSE = 10;
  const INVOKE = 6;
  const CONNECT = 7;
  const OBJECT = 'tovrelBridge';
  const INIT_ID = 0;

  const CHANNEL_WAIT_MS = 10000;
  const pending = new Map();
  const queue = [];
  let nextId = 1;
  let nextChannelId = INIT_ID + 1;
  let postMethod = null;
  let answerSignal = null;
  let failed = null;
  let transport = null;
  let sendRaw = null;

  function settle(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(typeof value === 'string' ? value : String(value));
  }

  function deliver(text) {
    let msg;
    try {
      msg = parse(text);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg.id !== 'number') return;
    settle(msg.id, msg.ok === true, msg.ok === true ? msg.value : msg.error);
  }

  function send(message) {
    sendRaw(stringify(message));
  }

  function post(text) {
    send({ type: INVOKE, object: OBJECT, method: postMethod, args: [text], id: nextChannelId++ });
  }

  function giveUp(reason) {
    failed = reason;
    for (const [id] of queue.splice(0)) settle(id, false, reason);
  }

  function indexOf(list, name) {
    const entry = Array.isArray(list) ? list.find((e) => e[0] === name) : undefined;
    return entry ? entry[1] : null;
  }

  function receive(event) {
    let msg;
    try {
      msg = parse(event.data);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === SIGNAL && msg.object === OBJECT && msg.signal === answerSignal && answerSignal !== null) {
      if (Array.isArray(msg.args) && typeof msg.args[0] === 'string') deliver(msg.args[0]);
      return;
    }
    if (msg.type === RESPONSE && msg.id === INIT_ID && postMethod === null && failed === null) {
      const info = msg.data && msg.data[OBJECT];
      const method = info && indexOf(info.methods, 'post');
      const signal = info && indexOf(info.signals, 'answer');
      if (typeof method !== 'number' || typeof signal !== 'number') {
        giveUp('the host bridge is not available');
        return;
      }
      answerSignal = signal;
      postMethod = method;
      send({ type: CONNECT, object: OBJECT, signal });
      send({ type: IDLE });
      for (const [, text] of queue.splice(0)) post(text);
    }
  }

  function toBase64(view) {
    const bytes = new Uint8Array(view.buffer || view, view.byteOffset || 0, view.byteLength);
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (failed) {
        reject(failed);
        return;
      }
      const id = nextId++;
      const msg = { key: KEY, id, cmd: String(command) };
      let text;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          msg.bytes = toBase64(args);
        } else {
          // Checked here so a value JSON cannot carry is refused at once rather
          // than lost on the way.
          msg.payload = parse(stringify(args === undefined ? {} : args));
        }
        text = stringify(msg);
      } catch (e) {
        reject('the arguments cannot be sent: ' + (e && e.message ? e.message : String(e)));
        return;
      }
      pending.set(id, { resolve, reject });
      if (postMethod !== null) post(text);
      else queue.push([id, text]);
    });
  }

  Object.defineProperty(window, '__TOVREL_BRIDGE__', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // The engine puts the transport in place before the document's scripts run;
  // should it come later, the bridge waits for it a while.
  function connect(startedAt) {
    const t = window.qt && window.qt.webChannelTransport;
    if (!t || typeof t.send !== 'function') {
      if (Date.now() - startedAt > CHANNEL_WAIT_MS) {
        giveUp('the host bridge is not available');
        return;
      }
      setTimeout(() => connect(startedAt), 5);
      return;
    }
    transport = t;
    sendRaw = t.send.bind(t);
    transport.onmessage = receive;
    send({ type: INIT, id: INIT_ID });
  }

  connect(Date.now());
})();
