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
  LARGEST_MESSAGE: '100',
  TOO_LARGE_TEXT: 'the request body is larger than 100 bytes',
  RELAY_GLOBAL: 'tarnelRelay',
};
const script = (name) =>
  readFileSync(new URL(`../../src/host/${name}.js`, import.meta.url), 'utf8').replace(/"__TARNEL_([A-Z_]+)__"/g, (_, n) =>
    JSON.stringify(values[n]),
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
function documentAt(url, { order = ['channel', 'relay'], top = true } = {}) {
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
    vm.runInContext(name === 'channel' ? channel : relay, context);
  }
  return { window: context, posted, errors, settled };
}

test("a message of the shell's own document reaches the handler with that document's address and name, in either start order", () => {
  for (const order of [['channel', 'relay'], ['relay', 'channel']]) {
    const { window, posted } = documentAt('tarnel://localhost/index.html', { order });
    window.ipc.postMessage('{"cmd":"x"}');
    window.ipc.postMessage('{"cmd":"y"}');
    assert.equal(posted.length, 2, order.join(' then '));
    assert.equal(posted[0].page, 'tarnel://localhost/index.html');
    assert.equal(posted[0].message, '{"cmd":"x"}');
    assert.match(posted[0].document, /^[0-9a-z]+(-[0-9a-z]+){3}$/);
    assert.equal(posted[1].document, posted[0].document);
  }
});

test('nothing of a document the shell did not serve reaches the handler', () => {
  for (const url of ['http://127.0.0.1:8080/page.html', 'tarnel://localhost.example/', 'about:blank', 'not a url']) {
    const { window, posted } = documentAt(url);
    window.ipc.postMessage('{"cmd":"x"}');
    assert.deepEqual(posted, [], url);
  }
});

test('a message over the largest size, counted in UTF-8, is not passed on and its text goes to the console', () => {
  const { window, posted, errors } = documentAt('tarnel://localhost/index.html');
  window.ipc.postMessage('a'.repeat(100));
  window.ipc.postMessage('ش'.repeat(50));
  window.ipc.postMessage('ش'.repeat(51));
  window.ipc.postMessage('😀'.repeat(26));
  assert.deepEqual(posted.map((p) => p.message.length), [100, 50]);
  assert.deepEqual(errors, [values.TOO_LARGE_TEXT, values.TOO_LARGE_TEXT]);
});

test('answers reach the page only when they name its document: values, bytes and console texts', () => {
  const { window, posted, errors, settled } = documentAt('tarnel://localhost/index.html');
  window.ipc.postMessage('{}');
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
