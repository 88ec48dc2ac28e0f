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
  // The operating system the shell runs on; pages may read it.
  const osName = "__TARNEL_OS_NAME__";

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
  const split = String.prototype.split;
  const charCodeAt = String.prototype.charCodeAt;
  // Names the kind of a typed array from its internal slot; undefined for
  // anything else. Pages cannot dress another object up as one.
  const typedArrayKind = Reflect.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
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

  // Views whose numbers are their bytes: written into a request body as
  // digits straight from the bytes, with no array of numbers in between.
  function isByteView(value) {
    const kind = apply(typedArrayKind, value, []);
    if (kind === 'Uint8Array' || kind === 'Uint8ClampedArray') return true;
    return kind === undefined && (isArrayBuffer(value) || tagOf(value) === '[object DataView]');
  }

  // Stands for a byte view in the JSON text until its digits are written.
  const byteViewMark = '\u0000bytes ' + randomId() + '.' + randomId() + '.' + randomId() + '.' + randomId();
  const byteViewMarkText = stringify(byteViewMark);

  // Characters of JSON text per byte value: 1 to 3 digits.
  const digitCount = new Uint8Array(256);
  for (let b = 0; b < 256; b++) digitCount[b] = b < 10 ? 1 : b < 100 ? 2 : 3;

  function utf8Length(text) {
    let length = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = apply(charCodeAt, text, [i]);
      if (unit < 0x80) length += 1;
      else if (unit < 0x800) length += 2;
      else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (apply(charCodeAt, text, [i + 1]) & 0xfc00) === 0xdc00) {
        length += 4;
        i++;
      } else length += 3;
    }
    return length;
  }

  function writeUtf8(text, out, at) {
    for (let i = 0; i < text.length; i++) {
      let unit = apply(charCodeAt, text, [i]);
      if (unit < 0x80) {
        out[at++] = unit;
        continue;
      }
      if (unit < 0x800) {
        out[at++] = 0xc0 | (unit >> 6);
        out[at++] = 0x80 | (unit & 0x3f);
        continue;
      }
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (apply(charCodeAt, text, [i + 1]) & 0xfc00) === 0xdc00) {
        const point = 0x10000 + ((unit - 0xd800) << 10) + (apply(charCodeAt, text, [++i]) - 0xdc00);
        out[at++] = 0xf0 | (point >> 18);
        out[at++] = 0x80 | ((point >> 12) & 0x3f);
        out[at++] = 0x80 | ((point >> 6) & 0x3f);
        out[at++] = 0x80 | (point & 0x3f);
        continue;
      }
      if (unit >= 0xd800 && unit <= 0xdfff) unit = 0xfffd;
      out[at++] = 0xe0 | (unit >> 12);
      out[at++] = 0x80 | ((unit >> 6) & 0x3f);
      out[at++] = 0x80 | (unit & 0x3f);
    }
    return at;
  }

  function digitsLength(bytes) {
    let length = 2 + (bytes.length > 0 ? bytes.length - 1 : 0);
    for (let i = 0; i < bytes.length; i++) length += digitCount[bytes[i]];
    return length;
  }

  // "[27,64,0]": the text JSON.stringify gives for Array.from(bytes).
  function writeDigits(bytes, out, at) {
    out[at++] = 0x5b;
    for (let i = 0; i < bytes.length; i++) {
      if (i > 0) out[at++] = 0x2c;
      const b = bytes[i];
      if (b >= 100) {
        const tens = (b / 10) | 0;
        out[at++] = 0x30 + ((tens / 10) | 0);
        out[at++] = 0x30 + (tens % 10);
        out[at++] = 0x30 + (b - tens * 10);
      } else if (b >= 10) {
        const tens = (b / 10) | 0;
        out[at++] = 0x30 + tens;
        out[at++] = 0x30 + (b - tens * 10);
      } else {
        out[at++] = 0x30 + b;
      }
    }
    out[at++] = 0x5d;
    return at;
  }

  // A request body: the JSON text of the value, as its UTF-8 bytes when byte
  // views sit in it (each written as its digits, the same text toJson gives),
  // otherwise as text.
  function jsonBody(value) {
    if (!needsReplacer(value, 0)) return stringify(value);
    const views = [];
    const text = stringify(value, (key, item) => {
      if (item !== null && typeof item === 'object' && isByteView(item)) {
        views.push(byteView(item));
        return byteViewMark;
      }
      return jsonValue(key, item);
    });
    if (views.length === 0) return text;
    const pieces = apply(split, text, [byteViewMarkText]);
    // A page string that spells the mark: write the text the long way.
    if (pieces.length !== views.length + 1) return toJson(value);
    let length = 0;
    for (let i = 0; i < pieces.length; i++) length += utf8Length(pieces[i]);
    for (let i = 0; i < views.length; i++) length += digitsLength(views[i]);
    const body = new Uint8Array(length);
    let at = writeUtf8(pieces[0], body, 0);
    for (let i = 0; i < views.length; i++) {
      at = writeDigits(views[i], body, at);
      at = writeUtf8(pieces[i + 1], body, at);
    }
    return body;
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
      body = jsonBody(call.payload);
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
    value: Object.freeze({ invoke, settle, os: osName }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
