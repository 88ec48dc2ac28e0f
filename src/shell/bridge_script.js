// The command bridge's page side, run at the start of every document: the
// global CommandBridge whose invoke() sends one call to the shell and returns
// a promise for its answer. The quoted placeholders below are filled in when
// the shell starts.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'CommandBridge')) return;

  // Kept in this scope only: page scripts cannot read it.
  const invokeKey = "__TARNEL_INVOKE_KEY__";
  const bridgeBase = "__TARNEL_BRIDGE_BASE__";
  const keyHeader = "__TARNEL_KEY_HEADER__";
  const callbackHeader = "__TARNEL_CALLBACK_HEADER__";
  const errorHeader = "__TARNEL_ERROR_HEADER__";
  const statusHeader = "__TARNEL_STATUS_HEADER__";
  const keyMember = "__TARNEL_KEY_MEMBER__";

  // The page's own globals may be replaced later; keep what the bridge uses.
  // Objects that hold the key have no prototype and pass only through these
  // kept functions, so no getter, setter or toJSON of the page ever sees it.
  const fetchFn = window.fetch.bind(window);
  const HeadersCtor = window.Headers;
  const crypto = window.crypto;
  const warn = console.warn.bind(console);
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const objectToString = Object.prototype.toString;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const bare = () => Object.create(null);

  const callbacks = new Map();
  const queue = [];
  let queueTimer = null;
  let messageChannelOnly = false;

  function randomId() {
    const id = new Uint32Array(1);
    crypto.getRandomValues(id);
    return id[0];
  }

  function register(fn) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, fn);
    return id;
  }

  // Where every answer lands, from either transport.
  function settle(id, value) {
    const fn = callbacks.get(id);
    if (!fn) {
      warn('[CommandBridge] dropped an answer for callback ' + id + ', which is not registered (was the page reloaded?)');
      return;
    }
    fn(value);
  }

  // Tags rather than instanceof: values may come from another frame's realm.
  const tagOf = (value) => apply(objectToString, value, []);

  function isArrayBuffer(value) {
    return tagOf(value) === '[object ArrayBuffer]';
  }

  function isBytes(value) {
    return isArrayBuffer(value) || isView(value);
  }

  function byteView(value) {
    return isArrayBuffer(value) ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // Maps travel as objects, typed arrays as arrays of their numbers, buffers
  // as arrays of bytes.
  function jsonValue(key, value) {
    if (tagOf(value) === '[object Map]') return Object.fromEntries(value);
    if (isArrayBuffer(value) || tagOf(value) === '[object DataView]') return Array.from(byteView(value));
    if (isView(value)) return Array.from(value);
    return value;
  }

  // Whether a Map or bytes sit anywhere in the value. Writing JSON through a
  // replacer costs about ten times more, which large byte arrays feel.
  function needsReplacer(value, depth) {
    if (value === null || typeof value !== 'object') return false;
    if (isBytes(value) || tagOf(value) === '[object Map]') return true;
    // Deep or cyclic values: the replacer path writes them or throws.
    if (depth > 64) return true;
    if (isArray(value)) {
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item !== null && typeof item === 'object' && needsReplacer(item, depth + 1)) return true;
      }
      return false;
    }
    const keys = keysOf(value);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const item = value[key];
      if (item !== null && typeof item === 'object' && needsReplacer(item, depth + 1)) return true;
    }
    return false;
  }

  function toJson(value) {
    return needsReplacer(value, 0) ? stringify(value, jsonValue) : stringify(value);
  }

  function callerHeaders(options) {
    const out = bare();
    if (options && options.headers) {
      new HeadersCtor(options.headers).forEach((value, name) => {
        out[name] = value;
      });
    }
    return out;
  }

  function readAnswer(response) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0].trim();
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendOverProtocol(call) {
    let body;
    const headers = callerHeaders(call.options);
    if (isBytes(call.payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      body = call.payload;
    } else {
      headers['Content-Type'] = 'application/json';
      body = toJson(call.payload);
    }
    headers[keyHeader] = invokeKey;
    headers[callbackHeader] = String(call.callback);
    headers[errorHeader] = String(call.error);
    const init = bare();
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    fetchFn(bridgeBase + encodeURIComponent(call.cmd), init).then(
      (response) => {
        const ok = response.headers.get(statusHeader) === 'ok';
        return readAnswer(response).then(
          (value) => settle(ok ? call.callback : call.error, value),
          (failure) => settle(call.error, String(failure)),
        );
      },
      (failure) => {
        warn('[CommandBridge] the protocol request failed; this page now sends its calls as messages:', failure);
        messageChannelOnly = true;
        dispatch(call);
      },
    );
  }

  function sendAsMessage(call) {
    const headers = callerHeaders(call.options);
    let payload = call.payload;
    if (isBytes(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      payload = Array.from(byteView(payload));
    }
    const options = Object.assign(bare(), call.options);
    options.headers = headers;
    options.customProtocolIpcBlocked = messageChannelOnly;
    const message = bare();
    message.cmd = call.cmd;
    message.callback = call.callback;
    message.error = call.error;
    message.payload = payload;
    message.options = options;
    message[keyMember] = invokeKey;
    window.ipc.postMessage(toJson(message));
  }

  function ready() {
    return typeof window.ipc === 'object' && window.ipc !== null && typeof window.ipc.postMessage === 'function';
  }

  function dispatch(call) {
    try {
      if (messageChannelOnly) sendAsMessage(call);
      else sendOverProtocol(call);
    } catch (failure) {
      // Arguments that cannot be written as JSON, or a channel that refuses.
      settle(call.error, failure instanceof Error ? failure.message : String(failure));
    }
  }

  function flushQueue() {
    if (!ready()) return;
    clearInterval(queueTimer);
    queueTimer = null;
    while (queue.length) dispatch(queue.shift());
  }

  function send(call) {
    if (queue.length === 0 && ready()) {
      dispatch(call);
      return;
    }
    queue.push(call);
    if (queueTimer === null) queueTimer = setInterval(flushQueue, 50);
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      let callback = 0;
      let error = 0;
      callback = register((value) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        resolve(value);
      });
      error = register((value) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        reject(value);
      });
      send({ cmd, callback, error, payload: args, options });
    });
  }

  Object.defineProperty(window, 'CommandBridge', {
    value: Object.freeze({ invoke, settle }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
