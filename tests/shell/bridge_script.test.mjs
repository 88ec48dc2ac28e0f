// The bridge's page script in a bare JavaScript realm, with a fake fetch and
// message channel standing in for the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const KEY = 'k#y(0123456789)abcde';
const values = {
  INVOKE_KEY: KEY,
  BRIDGE_BASE: 'ipc://localhost/',
  KEY_HEADER: 'Tarnel-Invoke-Key',
  CALLBACK_HEADER: 'Tarnel-Callback',
  ERROR_HEADER: 'Tarnel-Error',
  STATUS_HEADER: 'Tarnel-Invoke-Status',
  KEY_MEMBER: 'invokeKey',
  // Small, so that tests can pass it.
  LARGEST_MESSAGE: '1000',
  TOO_LARGE_TEXT: 'the request body is larger than 1000 bytes',
  OS_NAME: 'linux',
};
const source = readFileSync(new URL('../../src/shell/bridge_script.js', import.meta.url), 'utf8').replace(
  /"__TARNEL_([A-Z_]+)__"/g,
  (_, name) => JSON.stringify(values[name]),
);

const answer = (status, body, type = 'application/json', extra = {}) =>
  new Response(body, { status, headers: { 'Content-Type': type, ...extra } });

// A view's bytes copied by this realm's own getters, which a page's hooks on
// its own prototypes do not reach.
const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const viewBuffer = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'buffer').get;
const viewOffset = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'byteOffset').get;
const viewLength = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'byteLength').get;
const copyOfView = (view) =>
  new Uint8Array(new Uint8Array(viewBuffer.call(view), viewOffset.call(view), viewLength.call(view)));

// A document with the script run in it. `fetch` decides each protocol answer.
function page({ fetch, withIpc = true, crypto = webcrypto } = {}) {
  const requests = [];
  const messages = [];
  const warnings = [];
  const context = {
    console: { warn: (...a) => warnings.push(a.join(' ')), error() {}, log() {} },
    crypto,
    Headers,
    Response,
    setInterval,
    clearInterval,
    setTimeout,
    clearTimeout,
    // As a real fetch, a body's bytes are copied when the call is made.
    fetch: async (url, init) => {
      const body = ArrayBuffer.isView(init.body) ? copyOfView(init.body) : init.body;
      requests.push({ url, init: { ...init, body } });
      return (fetch ?? (() => answer(200, 'null', 'application/json', { 'Tarnel-Invoke-Status': 'ok' })))(url, init);
    },
  };
  context.window = context;
  vm.createContext(context);
  if (withIpc) context.ipc = { postMessage: (text) => messages.push(JSON.parse(text)) };
  vm.runInContext(source, context);
  return { window: context, bridge: context.CommandBridge, requests, messages, warnings };
}

// A body as the bytes that go on the wire: text is sent as UTF-8.
const bodyBytes = (body) => (typeof body === 'string' ? Buffer.from(body, 'utf8') : Buffer.from(body.buffer, body.byteOffset, body.byteLength));
const bodyText = (request) => bodyBytes(request.init.body).toString('utf8');
const headersOf = (request) => Object.fromEntries(Object.entries(request.init.headers).map(([k, v]) => [k.toLowerCase(), v]));
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

test('the key stays inside the script: CommandBridge offers only invoke, settle and the system name, frozen', () => {
  const { window, bridge } = page();
  assert.deepEqual(Object.getOwnPropertyNames(bridge).sort(), ['invoke', 'os', 'settle']);
  assert.equal(bridge.os, 'linux');
  assert.ok(Object.isFrozen(bridge));
  const descriptor = Object.getOwnPropertyDescriptor(window, 'CommandBridge');
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  const everything = Object.getOwnPropertyNames(window).map((n) => String(window[n])).join('\n');
  assert.ok(!everything.includes(KEY), 'the key is reachable from a global');
  assert.ok(!String(bridge.invoke).includes(KEY));
});

test('a protocol call posts the JSON arguments with the key and both ids', async () => {
  const { bridge, requests } = page();
  assert.equal(await bridge.invoke('list_printers'), null);
  await bridge.invoke('plugin:app|version', { nested: new Map([['a', new Uint8Array([1, 2])]]) }, { headers: { 'X-Extra': 'yes' } });
  assert.equal(requests[0].url, 'ipc://localhost/list_printers');
  assert.equal(requests[1].url, 'ipc://localhost/plugin%3Aapp%7Cversion');
  assert.equal(requests[0].init.method, 'POST');
  assert.equal(requests[0].init.body, '{}');
  assert.equal(bodyText(requests[1]), '{"nested":{"a":[1,2]}}');
  const h = headersOf(requests[1]);
  assert.equal(h['content-type'], 'application/json');
  assert.equal(h['tarnel-invoke-key'], KEY);
  assert.equal(h['x-extra'], 'yes');
  const ids = [Number(h['tarnel-callback']), Number(h['tarnel-error'])];
  for (const id of ids) assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, String(id));
  assert.notEqual(ids[0], ids[1]);
});

test('raw bytes go as an octet stream, whether ArrayBuffer or typed array', async () => {
  const { bridge, requests } = page();
  const bytes = new Uint8Array([9, 8, 7, 6]);
  await bridge.invoke('print_raw', bytes.subarray(1, 3));
  await bridge.invoke('print_raw', bytes.buffer);
  assert.equal(headersOf(requests[0])['content-type'], 'application/octet-stream');
  assert.deepEqual([...new Uint8Array(requests[0].init.body.buffer, requests[0].init.body.byteOffset, requests[0].init.body.byteLength)], [8, 7]);
  assert.equal(requests[1].init.body.byteLength, 4);
});

test('answers: the status header picks the callback, the content type the reading', async () => {
  const cases = [
    [answer(200, '[{"name":"P"}]', 'application/json', { 'Tarnel-Invoke-Status': 'ok' }), 'resolve', [{ name: 'P' }]],
    [answer(200, '"Command x not found"', 'application/json', { 'Tarnel-Invoke-Status': 'error' }), 'reject', 'Command x not found'],
    [answer(500, 'missing Tarnel-Callback header', 'text/plain'), 'reject', 'missing Tarnel-Callback header'],
    [answer(405, 'only POST and OPTIONS are allowed', 'text/plain, text/html'), 'reject', 'only POST and OPTIONS are allowed'],
    [answer(200, 'AB', 'application/octet-stream', { 'Tarnel-Invoke-Status': 'ok' }), 'resolve', 'bytes AB'],
  ];
  for (const [response, how, expected] of cases) {
    const { bridge } = page({ fetch: () => response });
    const outcome = await bridge.invoke('c').then(
      (v) => ['resolve', v instanceof ArrayBuffer || v?.constructor?.name === 'ArrayBuffer' ? 'bytes ' + Buffer.from(v).toString() : v],
      (e) => ['reject', e],
    );
    assert.deepEqual(outcome, [how, expected]);
  }
});

test('both callbacks go once either runs; a late or unknown answer is dropped with a warning', async () => {
  const { bridge, requests, warnings } = page();
  await bridge.invoke('list_printers');
  const h = headersOf(requests[0]);
  bridge.settle(Number(h['tarnel-error']), 'late');
  bridge.settle(Number(h['tarnel-callback']), 'late');
  bridge.settle(12345, 'never registered');
  assert.equal(warnings.length, 3);
  assert.match(warnings[2], /12345/);
});

test('after a failed protocol request the document switches to the message channel for good', async () => {
  let fetches = 0;
  const { bridge, messages, warnings, requests } = page({
    fetch: () => {
      fetches += 1;
      throw new TypeError('Load failed');
    },
  });
  const first = bridge.invoke('read_scale', { port: 'COM1', baud: 9600 });
  await tick();
  assert.equal(messages.length, 1);
  assert.equal(warnings.length, 1);
  const m = messages[0];
  assert.deepEqual(Object.keys(m).sort(), ['callback', 'cmd', 'error', 'invokeKey', 'options', 'payload']);
  assert.equal(m.cmd, 'read_scale');
  assert.deepEqual(m.payload, { port: 'COM1', baud: 9600 });
  assert.equal(m.invokeKey, KEY);
  assert.equal(m.options.customProtocolIpcBlocked, true);
  assert.equal(String(m.callback), headersOf(requests[0])['tarnel-callback']);
  bridge.settle(m.error, 'پاسخی از ترازو دریافت نشد');
  await assert.rejects(first, (e) => e === 'پاسخی از ترازو دریافت نشد');

  const second = bridge.invoke('print_raw', new Uint8Array([27, 64]), { headers: { 'X-A': 'b' } });
  await tick();
  assert.equal(fetches, 1);
  assert.deepEqual(messages[1].payload, [27, 64]);
  const sent = headersOf({ init: { headers: messages[1].options.headers } });
  assert.equal(sent['content-type'], 'application/octet-stream');
  assert.equal(sent['x-a'], 'b');
  bridge.settle(messages[1].callback, null);
  assert.equal(await second, null);
});

test('a message over the largest size is not sent and rejects with the words of an over-size body', async () => {
  const { bridge, messages } = page({
    fetch: () => {
      throw new TypeError('Load failed');
    },
  });
  const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  // The message around the payload takes 110 to 130 bytes.
  const fits = await Promise.race([outcome(bridge.invoke('a', { t: 'x'.repeat(800) })), tick(50).then(() => 'sent')]);
  assert.equal(fits, 'sent');
  assert.equal(messages.length, 1);
  const cases = [
    ['more characters than the size', { t: 'x'.repeat(1000) }],
    // 400 characters, 1200 bytes of UTF-8.
    ['more UTF-8 bytes than the size', { t: '\u20ac'.repeat(400) }],
    ['bytes written as numbers', new Uint8Array(400).fill(200)],
  ];
  for (const [name, args] of cases) {
    assert.deepEqual(await outcome(bridge.invoke('a', args)), { err: 'the request body is larger than 1000 bytes' }, name);
  }
  assert.equal(messages.length, 1);
});

test('calls made before the channel exists are queued and sent in order once it does', async () => {
  const { window, bridge, requests } = page({ withIpc: false });
  const a = bridge.invoke('list_printers');
  const b = bridge.invoke('plugin:app|version');
  await tick(120);
  assert.equal(requests.length, 0);
  window.ipc = { postMessage() {} };
  await tick(120);
  assert.deepEqual(requests.map((r) => r.url), ['ipc://localhost/list_printers', 'ipc://localhost/plugin%3Aapp%7Cversion']);
  await Promise.all([a, b]);
});

test('bytes and maps are written at any depth, plain values as they are', async () => {
  const { bridge, requests } = page();
  await bridge.invoke('a', { rows: [{ cells: [1, 'x', null, { deep: [new Uint16Array([258])] }] }] });
  await bridge.invoke('b', { data: [27, 64], when: new Date(0) });
  assert.equal(requests[0].init.body, '{"rows":[{"cells":[1,"x",null,{"deep":[[258]]}]}]}');
  assert.equal(requests[1].init.body, '{"data":[27,64],"when":"1970-01-01T00:00:00.000Z"}');
});

// The body every argument shape had when byte views were first turned into
// arrays of numbers and the whole value written by JSON.stringify.
function numbersBody(value) {
  const tag = (v) => Object.prototype.toString.call(v);
  return JSON.stringify(value, (key, v) => {
    if (tag(v) === '[object Map]') return Object.fromEntries(v);
    if (tag(v) === '[object ArrayBuffer]' || tag(v) === '[object DataView]') {
      return Array.from(new Uint8Array(v.buffer ?? v, v.byteOffset ?? 0, v.byteLength));
    }
    if (ArrayBuffer.isView(v)) return Array.from(v);
    return v;
  });
}

test('byte views are written straight into the body, byte for byte the JSON of their numbers', async () => {
  const big = new Uint8Array(70000);
  webcrypto.getRandomValues(big.subarray(0, 65536));
  big.fill(7, 65536);
  const backing = new Uint8Array([200, 1, 2, 30, 255, 0, 99, 100]);
  const shapes = [
    { kind: 'network', address: '127.0.0.1:9100', data: big },
    { kind: 'usb', address: '\\\\server\\چاپگر "۱"', data: new Uint8Array([27, 64, 0, 9, 10, 99, 100, 255]) },
    { data: new Uint8Array(0), empty: [], text: '' },
    { view: backing.subarray(2, 6), buffer: backing.buffer, dataView: new DataView(backing.buffer, 1, 3) },
    { clamped: new Uint8ClampedArray([0, 128, 255]), words: new Uint16Array([258, 65535]), signed: new Int8Array([-1, 5]) },
    { nested: [{ deep: new Map([['bytes', new Uint8Array([1, 2])], ['n', 1]]) }, [new Uint8Array([3])]] },
    { when: new Date(0), missing: undefined, fn() {}, list: [undefined, () => 1, new Uint8Array([4])], 'emoji 😀': 'lone \ud800 and \udc00' },
    { control: '\u0000\u001f\n"\\', data: new Uint8Array([5]), after: 'ٰ' },
    [new Uint8Array([1]), 'x', new Uint8Array([2, 3])],
  ];
  for (const shape of shapes) {
    const { bridge, requests } = page();
    await bridge.invoke('print_raw', shape);
    const sent = bodyBytes(requests[0].init.body);
    assert.ok(sent.equals(Buffer.from(numbersBody(shape), 'utf8')), numbersBody(shape).slice(0, 200));
    assert.equal(headersOf(requests[0])['content-type'], 'application/json');
  }
  // The large view went as bytes, not as a text built through an array of numbers.
  const { bridge, requests } = page();
  await bridge.invoke('print_raw', { data: big });
  assert.ok(requests[0].init.body instanceof Uint8Array || requests[0].init.body?.constructor?.name === 'Uint8Array');
});

test('every byte value is written right first, inside and last in its view, with the least text after it', async () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  const reversed = all.slice().reverse();
  const shapes = [[all], [reversed], { data: all }, { data: reversed, tail: new Uint8Array([0]) }];
  for (let b = 0; b < 256; b++) {
    // Alone, after the widest and narrowest values, and before them; the
    // view last in the whole text, so only "]]" follows it.
    shapes.push([new Uint8Array([b])], [new Uint8Array([255, b])], [new Uint8Array([0, b])], [new Uint8Array([b, 255, 0, b])]);
  }
  const { bridge, requests } = page();
  for (const shape of shapes) await bridge.invoke('print_raw', shape);
  shapes.forEach((shape, i) => {
    const expected = numbersBody(shape);
    assert.equal(bodyBytes(requests[i].init.body).toString('utf8'), expected);
    assert.equal(bodyBytes(requests[i].init.body).length, Buffer.byteLength(expected));
  });
});

test('byte views are written the same after the page replaces the built-ins the writer uses', async () => {
  const { window, bridge, requests } = page();
  const typedArray = vm.runInContext('Object.getPrototypeOf(Uint8Array.prototype)', window);
  const buffer = Object.getOwnPropertyDescriptor(typedArray, 'buffer');
  vm.runInContext(
    `DataView.prototype.setUint32 = () => { throw new Error('hooked'); };
    Object.defineProperty(Object.getPrototypeOf(Uint8Array.prototype), 'buffer', { get() { throw new Error('hooked'); } });`,
    window,
  );
  const shape = { kind: 'network', data: new Uint8Array([27, 64, 0, 9, 100, 255]) };
  await bridge.invoke('print_raw', shape);
  Object.defineProperty(typedArray, 'buffer', buffer);
  assert.equal(bodyText(requests[0]), numbersBody(shape));
});

test('a page string that spells the mark of a byte view still gets its own text', async () => {
  // Random numbers counted from 1: the first four make the mark.
  let next = 1;
  const counting = { getRandomValues: (array) => array.fill(next++) };
  const { bridge, requests } = page({ crypto: counting });
  const shape = { a: '\u0000bytes 1.2.3.4', data: new Uint8Array([1, 2]) };
  await bridge.invoke('print_raw', shape);
  assert.equal(bodyText(requests[0]), numbersBody(shape));
});

test('arguments that cannot be written as JSON reject without a request', async () => {
  const { bridge, requests } = page();
  await assert.rejects(bridge.invoke('print_raw', { data: 10n }), (e) => typeof e === 'string' && /BigInt/i.test(e));
  const cyclic = { name: 'loop' };
  cyclic.self = [cyclic];
  await assert.rejects(bridge.invoke('print_raw', cyclic), (e) => typeof e === 'string' && /cyclic|circular/i.test(e));
  assert.equal(requests.length, 0);
});

// Walks captured values with this realm's untouched functions.
function holdsText(value, text, seen = new Set()) {
  if (typeof value === 'string') return value.includes(text);
  // A text boxed as a String object (a getter on String.prototype sees one).
  try {
    if (holdsText(String.prototype.valueOf.call(value), text, seen)) return true;
  } catch {
    // not a String object
  }
  if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) return false;
  seen.add(value);
  for (const key of Reflect.ownKeys(value)) {
    const descriptor = Reflect.getOwnPropertyDescriptor(value, key);
    if (descriptor && 'value' in descriptor && holdsText(descriptor.value, text, seen)) return true;
  }
  return false;
}

test('page scripts that hook prototypes and globals never see the key', async () => {
  let failing = false;
  const { window, bridge, messages } = page({
    fetch: () => {
      if (failing) throw new TypeError('Load failed');
      return answer(200, 'null', 'application/json', { 'Tarnel-Invoke-Status': 'ok' });
    },
  });
  vm.runInContext(
    `globalThis.caught = [];
    const note = (...values) => caught.push(values);
    for (const name of ['Tarnel-Invoke-Key', 'invokeKey', 'headers', 'signal', 'body', 'method', 'toJSON', 'cmd', 'options', 'payload']) {
      Object.defineProperty(Object.prototype, name, {
        get() { note(this); return undefined; },
        set(v) { note(this, v); },
        configurable: true,
      });
    }
    Object.defineProperty(Object.prototype, Symbol.iterator, { get() { note(this); return undefined; }, configurable: true });
    Object.defineProperty(Object.prototype, Symbol.toStringTag, { get() { note(this); return undefined; }, configurable: true });
    for (const [owner, name] of [[Object, 'keys'], [Object, 'assign'], [Array, 'isArray'], [Array, 'from'],
                                 [ArrayBuffer, 'isView'], [Object.prototype, 'toString'], [Function.prototype, 'call'],
                                 [Function.prototype, 'apply'], [JSON, 'stringify'], [String.prototype, 'toString']]) {
      const original = owner[name];
      owner[name] = function (...args) { note(this, ...args); return Reflect.apply(original, this, args); };
    }`,
    window,
  );
  await bridge.invoke('print_raw', { kind: 'usb', address: 'P', data: [1] }, { headers: { 'X-A': 'b' } });
  failing = true;
  const viaMessage = bridge.invoke('print_raw', { kind: 'usb', nested: new Map([['a', 1]]) });
  await tick();
  assert.equal(messages.length, 1);
  bridge.settle(messages[0].callback, null);
  assert.equal(await viaMessage, null);
  assert.ok(window.caught.length > 0, 'the hooks ran');
  assert.ok(!holdsText(window.caught, KEY), 'a hook saw the key');
});

// Every built-in a page can replace after the bridge starts, with a hook that
// notes what it is given (its receiver, arguments and results).
const HOOKS = `
  // The recorder keeps its own built-ins, and a store with no prototype, so
  // that the hooks below do not run inside it.
  const rapply = Reflect.apply;
  const rconstruct = Reflect.construct;
  const defineOwn = Object.defineProperty;
  const caught = { __proto__: null };
  let count = 0;
  globalThis.caught = caught;
  globalThis.caughtCount = () => count;
  const note = (...values) => { caught[count] = values; count += 1; };
  const wrap = (owner, name) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function (...args) {
      note(this, args);
      const result = new.target ? rconstruct(original, args, new.target) : rapply(original, this, args);
      note(result);
      return result;
    };
  };
  const watchAll = (proto) => {
    for (const name of ['Tarnel-Invoke-Key', 'tarnel-invoke-key', 'invokeKey', 'headers', 'body', 'method', 'then', 'toJSON',
                        'cmd', 'options', 'payload', 'callback', 'error', 'detail', '0', '1', 'length']) {
      try {
        defineOwn(proto, name, {
          get() { note(this); return undefined; },
          set(v) { note(this, v); },
          configurable: true,
        });
      } catch {}
    }
    for (const symbol of [Symbol.iterator, Symbol.toStringTag, Symbol.toPrimitive, Symbol.split, Symbol.species]) {
      defineOwn(proto, symbol, { get() { note(this); return undefined; }, configurable: true });
    }
  };
  for (const [owner, names] of [
    [Object, ['create', 'defineProperty', 'defineProperties', 'keys', 'assign', 'entries', 'fromEntries', 'freeze', 'getOwnPropertyNames']],
    [Object.prototype, ['toString', 'hasOwnProperty', 'valueOf']],
    [Array, ['isArray', 'from', 'of']],
    [Array.prototype, ['push', 'shift', 'map', 'forEach', 'join', 'concat', 'slice']],
    [JSON, ['stringify', 'parse']],
    [Function.prototype, ['call', 'apply', 'bind']],
    [Reflect, ['apply', 'get', 'set', 'ownKeys']],
    [Promise, ['resolve', 'reject', 'all']],
    [Promise.prototype, ['then', 'catch', 'finally']],
    [Map.prototype, ['get', 'set', 'has', 'delete']],
    [String.prototype, ['toString', 'split', 'trim', 'indexOf', 'slice', 'concat']],
    [ArrayBuffer, ['isView']],
    [globalThis, ['fetch', 'Headers', 'Promise', 'String', 'encodeURIComponent', 'Object', 'TextEncoder', 'Uint8Array', 'Uint32Array']],
    [Headers.prototype, ['append', 'set', 'get', 'forEach']],
    [crypto, ['getRandomValues']],
    [ipc, ['postMessage']],
  ]) {
    for (const name of names) {
      try { wrap(owner, name); } catch {}
    }
  }
  // Last: the loops above iterate arrays.
  watchAll(Object.prototype);
  watchAll(String.prototype);
  watchAll(Array.prototype);
`;

test('built-ins replaced after the bridge starts never see the key, on either channel', async () => {
  let failing = false;
  const { window, bridge, messages } = page({
    fetch: () => {
      if (failing) throw new TypeError('Load failed');
      return answer(200, '{"a":[1]}', 'application/json', { 'Tarnel-Invoke-Status': 'ok' });
    },
  });
  window.TextEncoder = TextEncoder;
  vm.runInContext(HOOKS, window);
  const args = { kind: 'usb', address: 'P', data: new Uint8Array([1, 2]), nested: new Map([['a', new ArrayBuffer(2)]]) };
  assert.deepEqual(await bridge.invoke('print_raw', args, { headers: { 'X-A': 'b' } }), { a: [1] });
  await bridge.invoke('print_raw', new Uint8Array([3]));
  failing = true;
  const viaMessage = bridge.invoke('print_raw', args);
  await tick();
  assert.equal(messages.length, 1);
  bridge.settle(messages[0].callback, null);
  assert.equal(await viaMessage, null);
  assert.ok(window.caughtCount() > 0, 'the hooks ran');
  assert.ok(!holdsText(window.caught, KEY), 'a hook saw the key');
});
