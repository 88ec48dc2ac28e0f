// The message channel's two page scripts (src/host/message_channel.js in the
// page's world, src/host/message_relay.js in the shell's) over a stand-in
// document: what reaches the shell's message handler, and which answers
// reach the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const values = {
  OWN_SCHEMES: 'tarnel ipc',
  OWN_HOST: 'localhost',
  // Small, so that tests can pass it.
  LARGEST_MESSAGE: '300',
  TOO_LARGE_TEXT: 'the request body is larger than 300 bytes',
  RELAY_GLOBAL: 'tarnelRelay',
  KEY_MEMBER: 'invokeKey',
  INVOKE_KEY: 'KEY-0123456789abcdef',
  LARGEST_REMOTE_MESSAGE: '200',
  UNREADABLE_REMOTE_TEXT: 'a large message must begin with its command and ids',
  // Over the largest message: every message is passed on whole, unless a
  // test asks for parts.
  MESSAGE_PART: '1000',
};
// A message as the bridge's page script writes it, `size` characters long.
const KEY_MARK = `"invokeKey":"${values.INVOKE_KEY}"`;
const keyed = (size, fill = 'a') => {
  const start = `{"cmd":"print_raw","callback":7,"error":8,"payload":"`;
  const end = `","options":{},${KEY_MARK}}`;
  return start + fill.repeat(size - start.length - end.length) + end;
};
const script = (name, overrides = {}) =>
  readFileSync(new URL(`../../src/host/${name}.js`, import.meta.url), 'utf8').replace(/"__TARNEL_([A-Z_]+)__"/g, (_, n) =>
    JSON.stringify(overrides[n] ?? values[n]),
  );
const channel = script('message_channel');
const relay = script('message_relay');

class MouseEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.relatedTarget = init.relatedTarget ?? null;
  }
}

// A document at `url` with both scripts run, in `order`; `top` false for a
// frame (which gets no relay, as in the shell).
function documentAt(url, { order = ['channel', 'relay'], top = true, part } = {}) {
  const relayScript = part === undefined ? relay : script('message_relay', { MESSAGE_PART: String(part) });
  const posted = [];
  const errors = [];
  const settled = [];
  const document = new EventTarget();
  document.URL = url;
  document.createElement = () => new EventTarget();
  const context = {
    document,
    EventTarget,
    Event,
    CustomEvent,
    MouseEvent,
    URL,
    crypto: webcrypto,
    console: { error: (text) => errors.push(text) },
    webkit: { messageHandlers: { ipc: { postMessage: (message) => posted.push(message) } } },
    CommandBridge: { settle: (id, value) => settled.push([id, value]) },
  };
  context.window = context;
  context.top = top ? context : {};
  vm.createContext(context);
  for (const name of order) {
    if (name === 'relay' && !top) continue;
    vm.runInContext(name === 'channel' ? channel : relayScript, context);
  }
  return { window: context, posted, errors, settled };
}

test("a message of the shell's own document reaches the handler with that document's address and name, in either start order", () => {
  for (const order of [['channel', 'relay'], ['relay', 'channel']]) {
    const { window, posted } = documentAt('tarnel://localhost/index.html', { order });
    window.ipc.postMessage(keyed(150));
    window.ipc.postMessage(keyed(151));
    assert.equal(posted.length, 2, order.join(' then '));
    assert.equal(posted[0].page, 'tarnel://localhost/index.html');
    assert.equal(posted[0].message, keyed(150));
    assert.match(posted[0].document, /^[0-9a-z]+(-[0-9a-z]+){3}$/);
    assert.equal(posted[1].document, posted[0].document);
  }
});

test('a message without the right key, of any size or sender, is passed on only as the fact that one came', () => {
  const wrongKey = keyed(150).replace(values.INVOKE_KEY, 'KEY-0123456789abcdeX');
  const otherWay = keyed(150).replace(`"invokeKey":`, `"invokeKey" :`);
  for (const url of ['tarnel://localhost/index.html', 'http://127.0.0.1:8080/page.html']) {
    for (const text of [wrongKey, otherWay, '{"cmd":"x"}', wrongKey.repeat(3)]) {
      const { window, posted } = documentAt(url);
      window.ipc.postMessage(text);
      if (url.startsWith('tarnel') && text.length > 300) {
        assert.deepEqual(posted, [], 'larger than a request body: not passed on at all');
        continue;
      }
      assert.deepEqual(posted.map(({ page, wrongKey: fact, message }) => ({ page, fact, message })), [{ page: url, fact: true, message: undefined }]);
    }
  }
});

test('of a document the shell did not serve, a small message is passed on whole and a larger one as its head only', () => {
  for (const url of ['http://127.0.0.1:8080/page.html', 'tarnel://localhost.example/', 'about:blank', 'not a url']) {
    const { window, posted, errors } = documentAt(url);
    window.ipc.postMessage(keyed(200));
    window.ipc.postMessage(keyed(201));
    window.ipc.postMessage(keyed(10000, 'ش'));
    window.ipc.postMessage(keyed(260).replace('{"cmd":"print_raw",', '{'));
    assert.equal(posted.length, 3, url);
    posted.splice(0, 3, ...JSON.parse(JSON.stringify(posted)));
    assert.deepEqual(posted[0], { page: url, document: posted[0].document, message: keyed(200) });
    for (const head of posted.slice(1)) {
      assert.deepEqual(head, { page: url, document: posted[0].document, command: 'print_raw', callback: 7, error: 8 });
    }
    assert.deepEqual(errors, [values.UNREADABLE_REMOTE_TEXT]);
  }
});

test('a message of the shell\'s page over the largest size, counted in UTF-8, is not passed on and its text goes to the console', () => {
  // 'ش' is two bytes in UTF-8 and '😀' (two characters) four.
  const got = [];
  for (const [text, passed] of [
    [keyed(300), true],
    [keyed(301), false],
    [keyed(300).replace('"payload":"a', '"payload":"ش'), false],
    [keyed(299).replace('"payload":"a', '"payload":"ش'), true],
    [keyed(300).replace('"payload":"aa', '"payload":"😀'), false],
    [keyed(299).replace('"payload":"aa', '"payload":"😀'), false],
    [keyed(298).replace('"payload":"aa', '"payload":"😀'), true],
  ]) {
    const { window, posted, errors } = documentAt('tarnel://localhost/index.html');
    window.ipc.postMessage(text);
    got.push([posted.length, errors]);
    assert.deepEqual(got.at(-1), passed ? [1, []] : [0, [values.TOO_LARGE_TEXT]], text);
  }
});

test('answers reach the page only when they name its document: values, bytes and console texts', () => {
  const { window, posted, errors, settled } = documentAt('tarnel://localhost/index.html');
  window.ipc.postMessage(keyed(150));
  const name = posted[0].document;
  window.tarnelRelay.deliver('another-document', 'j:1:"no"');
  window.tarnelRelay.deliver(name, 'j:5:{"a":"b:c"}');
  window.tarnelRelay.deliver(name, 'b:6:[1,2,255]');
  window.tarnelRelay.deliver(name, 'e:0:the reason');
  assert.equal(settled.length, 2);
  assert.equal(JSON.stringify(settled[0]), '[5,{"a":"b:c"}]');
  assert.equal(settled[1][0], 6);
  assert.deepEqual([...new Uint8Array(settled[1][1])], [1, 2, 255]);
  assert.deepEqual(errors, ['the reason']);
});

test('a frame has the channel but cannot post: it serves the top document only', () => {
  const { window, posted } = documentAt('tarnel://localhost/index.html', { top: false });
  assert.throws(() => window.ipc.postMessage('{}'), /the message channel serves the top document only/);
  assert.deepEqual(posted, []);
  assert.ok(Object.isFrozen(window.ipc));
});

test("a message of the shell's page longer than a part goes in parts, after its size in UTF-8 and their number; none splits a surrogate pair", () => {
  const page = 'tarnel://localhost/index.html';
  for (const [text, part, ends] of [
    // 150 characters, parts of 40: 40, 80, 120, 150.
    [keyed(150), 40, [40, 80, 120, 150]],
    // A pair across the second boundary (its high half at 79): that part
    // ends before it.
    [keyed(150).replace(`"payload":"${'a'.repeat(28)}`, `"payload":"${'a'.repeat(26)}😀`), 40, [40, 79, 119, 150]],
    // Exactly one part long: passed on whole.
    [keyed(150), 150, null],
    // Persian, two bytes each in UTF-8.
    [keyed(120, 'ش'), 40, [40, 80, 120]],
  ]) {
    const { window, posted, errors } = documentAt(page, { part });
    window.ipc.postMessage(text);
    assert.deepEqual(errors, []);
    if (ends === null) {
      assert.deepEqual(posted.map((p) => p.message), [text]);
      continue;
    }
    const [first, ...parts] = JSON.parse(JSON.stringify(posted));
    assert.deepEqual(first, { page, document: first.document, size: Buffer.byteLength(text), parts: ends.length });
    assert.deepEqual(parts.map((p) => Object.keys(p).sort().join()), ends.map(() => 'document,part'));
    assert.ok(parts.every((p) => p.document === first.document));
    assert.equal(parts.map((p) => p.part).join(''), text);
    let at = 0;
    assert.deepEqual(parts.map((p) => (at += p.part.length)), ends);
  }
});

test('a message to go in parts is judged first: over the largest size or without the key, no part is posted', () => {
  const page = 'tarnel://localhost/index.html';
  const wrongKey = keyed(150).replace(values.INVOKE_KEY, 'KEY-0123456789abcdeX');
  for (const [text, expected, error] of [
    [keyed(301), [], [values.TOO_LARGE_TEXT]],
    [keyed(250, 'ش'), [], [values.TOO_LARGE_TEXT]],
    [wrongKey, [{ page, wrongKey: true }], []],
  ]) {
    const { window, posted, errors } = documentAt(page, { part: 40 });
    window.ipc.postMessage(text);
    assert.deepEqual(errors, error);
    assert.deepEqual(posted.map(({ page: p, wrongKey: w }) => ({ page: p, wrongKey: w })), expected);
  }
});
