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
  // The largest message the shell reads, the same as the largest request
  // body, and the words it refuses a larger body with.
  const largestMessage = +"__TARNEL_LARGEST_MESSAGE__";
  const tooLargeText = "__TARNEL_TOO_LARGE_TEXT__";
  // The operating system the shell runs on; pages may read it.
  const osName = "__TARNEL_OS_NAME__";

  // The page's own globals and prototypes may be replaced later (this script
  // runs before any script of the page): every built-in the bridge uses is
  // kept now and called only through `apply`. Objects that hold the key have
  // no prototype and pass only through these kept functions, so no getter,
  // setter, toJSON or replaced built-in of the page ever sees it.
  const apply = Reflect.apply;
  const uncurry = (fn) => (self, ...args) => apply(fn, self, args);
  const getter = (proto, name) => uncurry(Reflect.getOwnPropertyDescriptor(proto, name).get);
  const fetchFn = window.fetch.bind(window);
  const HeadersCtor = window.Headers;
  const headersForEach = uncurry(HeadersCtor.prototype.forEach);
  const headersGet = uncurry(HeadersCtor.prototype.get);
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseJson = uncurry(Response.prototype.json);
  const responseText = uncurry(Response.prototype.text);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  const warn = console.warn.bind(console);
  const stringify = JSON.stringify;
  const objectToString = Object.prototype.toString;
  const keysOf = Object.keys;
  const assign = Object.assign;
  const fromEntries = Object.fromEntries;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const split = String.prototype.split;
  const charCodeAt = String.prototype.charCodeAt;
  // Names the kind of a typed array from its internal slot; undefined for
  // anything else. Pages cannot dress another object up as one.
  const typedArrayKind = Reflect.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const MapCtor = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapDelete = uncurry(Map.prototype.delete);
  const PromiseCtor = Promise;
  const then = uncurry(Promise.prototype.then);
  const Uint8ArrayCtor = Uint8Array;
  const Uint32ArrayCtor = Uint32Array;
  const ArrayBufferCtor = ArrayBuffer;
  const DataViewCtor = DataView;
  const setUint32 = DataView.prototype.setUint32;
  const textOf = String;
  const errorMessage = (error) =>
    error !== null && typeof error === 'object' && apply(objectToString, error, []) === '[object Error]'
      ? error.message
      : textOf(error);
  const encodeComponent = encodeURIComponent;
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const trimText = uncurry(String.prototype.trim);
  const setIntervalFn = setInterval;
  const clearIntervalFn = clearInterval;
  const setTimeoutFn = setTimeout;
  const clearTimeoutFn = clearTimeout;
  const bare = () => ({ __proto__: null });

  // Calls queued until the message channel exists, in order; a map, so that
  // no setter on Array.prototype sees them.
  const callbacks = new MapCtor();
  const queue = new MapCtor();
  let queueHead = 0;
  let queueTail = 0;
  let queueTimer = null;
  let messageChannelOnly = false;

  function randomId() {
    const id = new Uint32ArrayCtor(1);
    getRandomValues(id);
    return id[0];
  }

  function register(fn) {
    let id = randomId();
    while (mapHas(callbacks, id)) id = randomId();
    mapSet(callbacks, id, fn);
    return id;
  }

  // Where every answer lands, from either transport.
  function settle(id, value) {
    const fn = mapGet(callbacks, id);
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
    return isArrayBuffer(value) ? new Uint8ArrayCtor(value) : new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength);
  }

  // Maps travel as objects, typed arrays as arrays of their numbers, buffers
  // as arrays of bytes.
  // Plain values (the key among them) are returned untouched: even a tag
  // lookup on a text would reach String.prototype, which the page may hook.
  function jsonValue(key, value) {
    if (value === null || typeof value !== 'object') return value;
    if (tagOf(value) === '[object Map]') return fromEntries(value);
    if (isArrayBuffer(value) || tagOf(value) === '[object DataView]') return arrayFrom(byteView(value));
    if (isView(value)) return arrayFrom(value);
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

  // Each byte value's text and a comma, as the four bytes of a little-endian
  // word ("27," is 0x2c3732; the fourth byte is whatever follows), and that
  // text's length: 2 to 4.
  const byteTexts = new Uint32ArrayCtor(256);
  const byteTextLength = new Uint8ArrayCtor(256);
  for (let b = 0; b < 256; b++) {
    const text = textOf(b) + ',';
    let word = 0;
    for (let k = 0; k < text.length; k++) word |= apply(charCodeAt, text, [k]) << (8 * k);
    byteTexts[b] = word >>> 0;
    byteTextLength[b] = text.length;
  }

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

  // The most JSON text a byte view can take: "[", 4 a value, "]".
  function mostDigitsLength(bytes) {
    return 2 + 4 * bytes.length;
  }

  // "[27,64,0]": the text JSON.stringify gives for Array.from(bytes), written
  // into `out` (whose buffer `words` views) at `at`, with room for
  // mostDigitsLength. Each value's text and comma are written with one
  // four-byte store: what it puts past the comma, the next value's text, or
  // the "]" over the last comma and the text after it, write over. The store
  // is the view's own kept function: nothing a page replaces is called.
  function writeDigits(bytes, out, words, at) {
    out[at++] = 0x5b;
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      words.setUint32(at, byteTexts[b], true);
      at += byteTextLength[b];
    }
    if (bytes.length > 0) at -= 1;
    out[at++] = 0x5d;
    return at;
  }

  // Bodies up to this size are written into one buffer kept for them. A
  // request takes a copy of its body when fetch is called, so the buffer is
  // free again once the call is sent. A fresh buffer per call cost far more
  // than writing the body into it: the engine's collector counts every such
  // buffer and runs the sooner (0.8 ms a call for a 64 KiB receipt, about
  // 10 ms for a 1 MiB one). Room over alwaysKeptBody is let go once no call
  // has needed it for keptBodyQuiet ms, so a large print leaves no standing
  // memory behind.
  const largestKeptBody = 16 << 20;
  const alwaysKeptBody = 1 << 20;
  const keptBodyQuiet = 10000;
  let keptBody = null;
  let keptBodyLength = 0;
  let keptBodyTimer = null;

  function letGoOfKeptBody() {
    keptBodyTimer = null;
    keptBody = null;
    keptBodyLength = 0;
  }

  // Room for a body of `length` bytes, used only until the call is sent.
  function bodyBuffer(length) {
    if (length > largestKeptBody) return new ArrayBufferCtor(length);
    if (keptBodyLength < length) {
      // Doubled, but past alwaysKeptBody only for a body that needs it, so
      // that all room over it is let go below.
      const limit = length > alwaysKeptBody ? largestKeptBody : alwaysKeptBody;
      const doubled = 2 * keptBodyLength < limit ? 2 * keptBodyLength : limit;
      keptBodyLength = length > doubled ? length : doubled;
      keptBody = new ArrayBufferCtor(keptBodyLength);
    }
    if (length > alwaysKeptBody) {
      if (keptBodyTimer !== null) clearTimeoutFn(keptBodyTimer);
      keptBodyTimer = setTimeoutFn(letGoOfKeptBody, keptBodyQuiet);
    }
    return keptBody;
  }

  // A request body: the JSON text of the value, as its UTF-8 bytes when byte
  // views sit in it (each written as its digits, the same text toJson gives),
  // otherwise as text.
  function jsonBody(value) {
    if (!needsReplacer(value, 0)) return stringify(value);
    // No prototype: a setter the page puts on Array.prototype sees nothing.
    const views = bare();
    let viewCount = 0;
    const text = stringify(value, (key, item) => {
      if (item !== null && typeof item === 'object' && isByteView(item)) {
        views[viewCount++] = byteView(item);
        return byteViewMark;
      }
      return jsonValue(key, item);
    });
    if (viewCount === 0) return text;
    const pieces = apply(split, text, [byteViewMarkText]);
    // A page string that spells the mark: write the text the long way.
    if (pieces.length !== viewCount + 1) return toJson(value);
    // Room for the most the text can take, so no pass over the bytes comes
    // before the writing; the body is the part written.
    let length = 0;
    for (let i = 0; i < pieces.length; i++) length += utf8Length(pieces[i]);
    for (let i = 0; i < viewCount; i++) length += mostDigitsLength(views[i]);
    const buffer = bodyBuffer(length);
    const body = new Uint8ArrayCtor(buffer);
    const words = new DataViewCtor(buffer);
    defineProperty(words, 'setUint32', { value: setUint32 });
    let at = writeUtf8(pieces[0], body, 0);
    for (let i = 0; i < viewCount; i++) {
      at = writeDigits(views[i], body, words, at);
      at = writeUtf8(pieces[i + 1], body, at);
    }
    return new Uint8ArrayCtor(buffer, 0, at);
  }

  function callerHeaders(options) {
    const out = bare();
    if (options && options.headers) {
      headersForEach(new HeadersCtor(options.headers), (value, name) => {
        out[name] = value;
      });
    }
    return out;
  }

  function readAnswer(response) {
    const header = headersGet(responseHeaders(response), 'Content-Type') || '';
    const comma = indexOf(header, ',');
    const type = trimText(comma < 0 ? header : slice(header, 0, comma));
    if (type === 'application/json') return responseJson(response);
    if (type === 'text/plain') return responseText(response);
    return responseBytes(response);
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
    headers[callbackHeader] = textOf(call.callback);
    headers[errorHeader] = textOf(call.error);
    const init = bare();
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    then(
      fetchFn(bridgeBase + encodeComponent(call.cmd), init),
      (response) => {
        const ok = headersGet(responseHeaders(response), statusHeader) === 'ok';
        return then(
          readAnswer(response),
          (value) => settle(ok ? call.callback : call.error, value),
          (failure) => settle(call.error, textOf(failure)),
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
      payload = arrayFrom(byteView(payload));
    }
    const options = assign(bare(), call.options);
    options.headers = headers;
    options.customProtocolIpcBlocked = messageChannelOnly;
    const message = bare();
    message.cmd = call.cmd;
    message.callback = call.callback;
    message.error = call.error;
    message.payload = payload;
    message.options = options;
    message[keyMember] = invokeKey;
    const text = toJson(message);
    // Not sent: the shell's side of the channel drops it unread.
    if (text.length * 3 > largestMessage && (text.length > largestMessage || utf8Length(text) > largestMessage)) {
      settle(call.error, tooLargeText);
      return;
    }
    apply(channelPost, channel, [text]);
  }

  // The message channel, kept as soon as it exists: in the shell that is
  // before this script runs, so nothing the page replaces later is used.
  let channel = null;
  let channelPost = null;
  function ready() {
    if (channel !== null) return true;
    const ipc = window.ipc;
    if (typeof ipc !== 'object' || ipc === null || typeof ipc.postMessage !== 'function') return false;
    channel = ipc;
    channelPost = ipc.postMessage;
    return true;
  }
  ready();

  function dispatch(call) {
    try {
      if (messageChannelOnly) sendAsMessage(call);
      else sendOverProtocol(call);
    } catch (failure) {
      // Arguments that cannot be written as JSON, or a channel that refuses.
      settle(call.error, errorMessage(failure));
    }
  }

  function flushQueue() {
    if (!ready()) return;
    clearIntervalFn(queueTimer);
    queueTimer = null;
    while (queueHead < queueTail) {
      const call = mapGet(queue, queueHead);
      mapDelete(queue, queueHead);
      queueHead += 1;
      dispatch(call);
    }
  }

  function send(call) {
    if (queueHead === queueTail && ready()) {
      dispatch(call);
      return;
    }
    mapSet(queue, queueTail, call);
    queueTail += 1;
    if (queueTimer === null) queueTimer = setIntervalFn(flushQueue, 50);
  }

  function invoke(cmd, args = {}, options) {
    return new PromiseCtor((resolve, reject) => {
      let callback = 0;
      let error = 0;
      callback = register((value) => {
        mapDelete(callbacks, callback);
        mapDelete(callbacks, error);
        resolve(value);
      });
      error = register((value) => {
        mapDelete(callbacks, callback);
        mapDelete(callbacks, error);
        reject(value);
      });
      send({ __proto__: null, cmd, callback, error, payload: args, options });
    });
  }

  defineProperty(window, 'CommandBridge', {
    value: freeze({ invoke, settle, os: osName }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
