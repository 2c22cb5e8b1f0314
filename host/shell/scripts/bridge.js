// The shell's bridge: gives every page one global object whose invoke(command,
// args) returns a promise of the host's JSON answer, rejected with its error text.
// Calls made before the channel is up are queued, so a page script can call it as
// soon as it runs.
(function () {
  'use strict';
  if (window.__TOVREL_BRIDGE__) return;

  const KEY = '__TOVREL_INVOKE_KEY__';
  const CHANNEL_WAIT_MS = 10000;
  const pending = new Map();
  const queue = [];
  let nextId = 1;
  let endpoint = null;
  let failed = null;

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
      msg = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg.id !== 'number') return;
    settle(msg.id, msg.ok === true, msg.ok === true ? msg.value : msg.error);
  }

  function post(msg) {
    endpoint.post(JSON.stringify(msg));
  }

  function giveUp(reason) {
    failed = reason;
    for (const msg of queue.splice(0)) settle(msg.id, false, reason);
  }

  function connect(startedAt) {
    const transport = window.qt && window.qt.webChannelTransport;
    if (!transport || typeof QWebChannel !== 'function') {
      if (Date.now() - startedAt > CHANNEL_WAIT_MS) {
        giveUp('the host bridge is not available');
        return;
      }
      setTimeout(() => connect(startedAt), 5);
      return;
    }
    new QWebChannel(transport, (channel) => {
      const obj = channel.objects && channel.objects.tovrelBridge;
      if (!obj) {
        giveUp('the host bridge is not available');
        return;
      }
      obj.answer.connect(deliver);
      endpoint = obj;
      for (const msg of queue.splice(0)) post(msg);
    });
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
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          msg.bytes = toBase64(args);
        } else {
          // Checked here so a value JSON cannot carry is refused at once rather
          // than lost on the way.
          msg.payload = JSON.parse(JSON.stringify(args === undefined ? {} : args));
        }
      } catch (e) {
        reject('the arguments cannot be sent: ' + (e && e.message ? e.message : String(e)));
        return;
      }
      pending.set(id, { resolve, reject });
      if (endpoint) post(msg);
      else queue.push(msg);
    });
  }

  Object.defineProperty(window, '__TOVREL_BRIDGE__', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  connect(Date.now());
})();
