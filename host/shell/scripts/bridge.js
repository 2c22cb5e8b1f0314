// The shell's bridge: gives every page one global object whose invoke(command,
// args) returns a promise of the host's JSON answer, rejected with its error text.
// Calls made before the channel is up are queued, so a page script can call it as
// soon as it runs.
//
// This runs when the document is created, before any script of the page. What it
// needs later is taken now, so nothing a page does to the globals afterwards
// (JSON, the prototypes, the transport, the bridge object) sees or changes what
// the bridge sends. The run's key stays in this closure, and only in a document
// of the embedded page: a page of any other origin calls without it, and the host
// refuses it. No text that holds the key is handed to anything the page can
// replace: such texts are joined from strings here, the page's own values go
// through JSON alone, and the key joins a call only as it is sent.
(function () {
  'use strict';
  if (window.__TOVREL_BRIDGE__) return;

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const BufferOf = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const fromCharCode = String.fromCharCode;
  const base64 = window.btoa.bind(window);
  const Bytes = Uint8Array;
  const call = Function.prototype.call;
  const own = (fn) => call.bind(fn);
  const indexOf = own(String.prototype.indexOf);
  const slice = own(String.prototype.slice);
  const charCodeAt = own(String.prototype.charCodeAt);
  const KEY = window.location.origin === '__TOVREL_PAGE_ORIGIN__' ? '__TOVREL_INVOKE_KEY__' : '';

  // The web channel's own messages, as its transport carries them. The host
  // answers a call in the channel's reply to its post, which carries the call's id.
  const INIT = 3;
  const IDLE = 4;
  const RESPONSE = 10;
  const INVOKE = 6;
  const OBJECT = 'tovrelBridge';
  const INIT_ID = 0;

  // A call's message is {"id":…,"key":…,"cmd":…,"payload" or "bytes":…}, posted
  // as the one argument of the bridge object's method, so it travels as a JSON
  // string inside the channel's message. The part before the page's values is
  // written here already escaped for that string; the key is escaped once, now.
  const QUOTED_KEY = slice(stringify(stringify(KEY)), 1, -1);

  const CHANNEL_WAIT_MS = 10000;
  // Keyed by call id, with no prototype: no setter or getter of the page's is met
  // on the way. A queued call keeps its text until the channel is up.
  const pending = Object.create(null);
  let firstQueued = 1;
  let nextId = 1;
  let postMethod = null;
  let failed = null;
  let sendRaw = null;

  // The text of whatever was thrown or answered as an error. Reading it runs
  // code of whoever made it (a getter, a toString), which may throw in turn: a
  // call is rejected with a text all the same.
  function errorText(e) {
    try {
      if (typeof e === 'string') return e;
      const message = e && e.message;
      return typeof message === 'string' && message ? message : String(e);
    } catch (_) {
      return 'unknown error';
    }
  }

  function settle(id, ok, value) {
    const p = pending[id];
    if (p === undefined) return;
    delete pending[id];
    if (ok) p.resolve(value);
    else p.reject(errorText(value));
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

  // text: the call's members after the key, as JSON that is already escaped for
  // the channel's string (it ends with that string's closing quote). A call that
  // cannot be sent (its message too long for a string, a transport that throws)
  // is answered here, so that neither it nor the calls behind it wait for good.
  function post(id, text) {
    try {
      sendRaw('{"type":' + INVOKE + ',"object":"' + OBJECT + '","method":' + postMethod + ',"args":["{\\"id\\":' + id +
        ',\\"key\\":' + QUOTED_KEY + ',' + text + '],"id":' + id + '}');
    } catch (e) {
      settle(id, false, 'the call cannot be sent: ' + errorText(e));
    }
  }

  function giveUp(reason) {
    failed = reason;
    const end = nextId;
    for (let id = firstQueued; id < end; id++) settle(id, false, reason);
    firstQueued = end;
  }

  function indexIn(list, name) {
    if (!isArray(list)) return null;
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      if (isArray(e) && e[0] === name) return e[1];
    }
    return null;
  }

  function receive(event) {
    let msg;
    try {
      msg = parse(event.data);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== 'object' || msg.type !== RESPONSE) return;
    if (msg.id !== INIT_ID) {
      if (typeof msg.data === 'string') deliver(msg.data);
      return;
    }
    if (postMethod === null && failed === null) {
      const info = msg.data && msg.data[OBJECT];
      const method = info && indexIn(info.methods, 'post');
      if (typeof method !== 'number') {
        giveUp('the host bridge is not available');
        return;
      }
      postMethod = method;
      // Only a hint to the channel; the calls go out whether or not it got there.
      try {
        sendRaw('{"type":' + IDLE + '}');
      } catch (_) {}
      // Each queued call leaves the queue before it is sent, so whatever one of
      // them meets, the calls behind it are sent all the same.
      const end = nextId;
      while (firstQueued < end) {
        const id = firstQueued++;
        const p = pending[id];
        if (p !== undefined && p.text !== null) {
          const text = p.text;
          p.text = null;
          post(id, text);
        }
      }
    }
  }

  function toBase64(view) {
    const bytes = new Bytes(view.buffer || view, view.byteOffset || 0, view.byteLength);
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += fromCharCode(bytes[i]);
    return base64(s);
  }

  // JSON.stringify writes a lone surrogate as an escape (\ud800), which a strict
  // JSON reader refuses, so the call could not be answered: each becomes U+FFFD,
  // as it would in any well-formed text. It writes a pair as the character itself,
  // so every such escape is a lone half. Every backslash of JSON text starts an
  // escape, so stepping from escape to escape never reads into one.
  function wellFormed(json) {
    if (indexOf(json, '\\ud') < 0) return json;
    // \ud800 to \udfff, with the lower-case hex digits JSON.stringify writes.
    const surrogate = (at) => {
      const c = charCodeAt(json, at + 3);
      return charCodeAt(json, at + 1) === 0x75 && charCodeAt(json, at + 2) === 0x64 &&
        (c === 0x38 || c === 0x39 || (c >= 0x61 && c <= 0x66));
    };
    let out = '';
    let copied = 0;
    for (let at = indexOf(json, '\\'); at >= 0;) {
      if (surrogate(at)) {
        out += slice(json, copied, at) + '\\ufffd';
        copied = at + 6;
        at = indexOf(json, '\\', copied);
      } else {
        at = indexOf(json, '\\', at + 2);
      }
    }
    return out + slice(json, copied);
  }

  // The call's members after the key, from the page's values only. JSON that
  // cannot carry a value (a function, a symbol, a cycle, a BigInt) refuses it here,
  // at once, rather than losing the call on the way.
  function members(name, args) {
    let body;
    if (args instanceof BufferOf || isView(args)) {
      body = '"cmd":' + stringify(name) + ',"bytes":"' + toBase64(args) + '"}';
    } else {
      const payload = stringify(args === undefined ? {} : args);
      if (typeof payload !== 'string') throw new TypeError('JSON has no text for ' + typeof args);
      body = '"cmd":' + stringify(name) + ',"payload":' + payload + '}';
    }
    return slice(stringify(wellFormed(body)), 1);
  }

  function invoke(command, args) {
    return new PromiseOf((resolve, reject) => {
      if (failed) {
        reject(failed);
        return;
      }
      let text;
      try {
        text = members(String(command), args);
      } catch (e) {
        reject('the arguments cannot be sent: ' + errorText(e));
        return;
      }
      const id = nextId++;
      if (postMethod !== null) {
        pending[id] = { resolve, reject, text: null };
        post(id, text);
      } else {
        pending[id] = { resolve, reject, text };
      }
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
    try {
      sendRaw = t.send.bind(t);
      t.onmessage = receive;
      sendRaw('{"type":' + INIT + ',"id":' + INIT_ID + '}');
    } catch (_) {
      giveUp('the host bridge is not available');
    }
  }

  connect(Date.now());
})();
